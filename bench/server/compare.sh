#!/usr/bin/env bash
# The cloud server on this machine against the embedded SQLite store:
#   a 256 MiB save uploaded and downloaded (GameShell upload/download, wall and peak memory);
#   a query by name with 1 and with 10,000 accounts of 10 records each on the server;
#   32 processes uploading 1 MiB saves as 32 accounts at once: uploads per second, errors.
# The server is a throwaway one (tests/e2e_server/test-server), taken down at the end.
# Usage: bench/server/compare.sh [BUILD_DIR]   (default build/release; SIZE_MIB, PROCESSES)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build/release}")
size_mib=${SIZE_MIB:-256}
processes=${PROCESSES:-32}
app="$build/GameShell.app/GameShell"
cloudctl="$build/cloudctl"
harness="$repo/tests/e2e_server/test-server"
for program in "$app" "$cloudctl" "$build/bench/server/server_query_bench"; do
  [[ -x "$program" ]] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-server-bench-XXXXXX")
chmod 711 "$work"
trap '"$harness" destroy "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
admin_url=$("$harness" start "$work/server" --owner $$ | tail -n 1)

# The app on the embedded store, with no other cloud setting.
sqlite_device=(env -u GAMESHELL_CLOUD_FAULTS -u GAMESHELL_CLOUD_BANDWIDTH -u GAMESHELL_CLOUD_URL
  GAMESHELL_CLOUD_DIR="$work/sqlite-store" GAMESHELL_CLOUD_ACCOUNT=bench "$app")

add_account() {
  GAMESHELL_CLOUD_URL="$admin_url" "$cloudctl" account add "$1" --quota unlimited | tail -n 1
}

# Runs "$@" under /usr/bin/time -v and prints NAME, seconds and peak resident MiB; fails
# unless the log says `success`.
measure() {
  local name=$1 success=$2
  shift 2
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || true
  grep -q "] $success" "$work/err.txt" || {
    echo "$name failed:" >&2
    tail -n 20 "$work/err.txt" >&2
    exit 1
  }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  awk -v n="$name" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-44s %10s  %8.1f MiB\n", n, w, r / 1024 }'
}

echo "== ${size_mib} MiB save (random bytes) and a 64 KiB screenshot; build: $build"
mkdir -p "$work/saves"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/saves/save.dat"
head -c 65536 /dev/urandom >"$work/saves/save.png"
cp "$work/saves/save.dat" "$work/original.dat"
printf '%-44s %10s  %12s\n' "what" "wall" "peak RSS"
measure "upload, SQLite store" "Upload completed successfully." \
  "${sqlite_device[@]}" upload "$work/saves" save.dat save.png
rm "$work/saves/save.dat"
measure "download, SQLite store" "Save file downloaded and saved successfully." \
  "${sqlite_device[@]}" download "$work/saves" save.dat save.png
cmp -s "$work/saves/save.dat" "$work/original.dat" || { echo "the SQLite store's download differs" >&2; exit 1; }
player=$(add_account bench_player)
server_device=(env -u GAMESHELL_CLOUD_FAULTS -u GAMESHELL_CLOUD_BANDWIDTH
  GAMESHELL_CLOUD_URL="$player" GAMESHELL_CLOUD_DIR="$work/unused-embedded-store" "$app")
measure "upload, server" "Upload completed successfully." \
  "${server_device[@]}" upload "$work/saves" save.dat save.png
rm "$work/saves/save.dat"
measure "download, server" "Save file downloaded and saved successfully." \
  "${server_device[@]}" download "$work/saves" save.dat save.png
cmp -s "$work/saves/save.dat" "$work/original.dat" || { echo "the server's download differs" >&2; exit 1; }
rm -f "$work/saves/save.dat" "$work/original.dat"

echo
echo "== query by name (server_query_bench, through the database, one round trip each)"
# Account 1 holds 10 records; the record looked for is one of them.
querier=$(add_account bench_querier)
mkdir -p "$work/records"
for i in $(seq 1 10); do
  echo "slot $i" >"$work/records/slot-$i.sav"
  env GAMESHELL_CLOUD_URL="$querier" "$cloudctl" put --type SaveGame \
    --name "slot-$i.sav" --file "$work/records/slot-$i.sav" >/dev/null
done
query() {
  GAMESHELL_CLOUD_URL="$querier" BENCH_QUERY_NAME=slot-5.sav \
    "$build/bench/server/server_query_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, -v what="$1" '$1 ~ /BM_/ {
      if ($9 == "true") { print what ": " $10 > "/dev/stderr"; exit 1 }
      printf "%-44s %10.1f us\n", what, $3 }'
}
query "1 account, 10 records"
"$repo/bench/server/seed-accounts.sh" "$harness" "$work/server" 9999 10
query "10,000 accounts, 10 records each"

echo
echo "== $processes processes uploading 1 MiB saves as $processes accounts at once"
accounts=()
for i in $(seq 1 "$processes"); do
  accounts+=("$(add_account "bench_device_$i")")
  mkdir -p "$work/device-$i"
  head -c 1048576 /dev/urandom >"$work/device-$i/save.dat"
  head -c 65536 /dev/urandom >"$work/device-$i/save.png"
done
start=$(date +%s.%N)
pids=()
for i in $(seq 1 "$processes"); do
  env -u GAMESHELL_CLOUD_FAULTS -u GAMESHELL_CLOUD_BANDWIDTH \
    GAMESHELL_CLOUD_URL="${accounts[$((i - 1))]}" GAMESHELL_CLOUD_DIR="$work/unused-embedded-store" \
    "$app" upload "$work/device-$i" save.dat save.png \
    >"$work/device-$i/out.txt" 2>"$work/device-$i/err.txt" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
end=$(date +%s.%N)
errors=0
for i in $(seq 1 "$processes"); do
  grep -q "] Upload completed successfully." "$work/device-$i/err.txt" || errors=$((errors + 1))
done
awk -v n="$processes" -v s="$start" -v e="$end" -v errors="$errors" 'BEGIN {
  printf "%d uploads in %.2f s: %.1f uploads per second, %d errors\n", n, e - s, n / (e - s), errors }'
((errors == 0))
