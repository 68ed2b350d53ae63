#!/usr/bin/env bash
# The cloud server on this machine against a plain libpq client and the embedded SQLite store:
#   a 4 KiB and a 256 MiB upload against server_floor, a plain libpq client that does the
#   upload's work on one connection in one transaction (medians of alternated runs), and the
#   connections and statements a 4 KiB upload makes;
#   a 256 MiB save uploaded and downloaded (GameShell upload/download, wall and peak memory);
#   a query by name with 1 and with 10,000 accounts of 10 records each on the server;
#   32 processes uploading 1 MiB saves as 32 accounts at once: uploads per second, errors.
# The server is a throwaway one (tests/e2e_server/test-server), taken down at the end.
# Usage: bench/server/compare.sh [BUILD_DIR]   (default build/release; SIZE_MIB, PROCESSES,
#   SMALL_PAIRS=15 and PAIRS=3 runs of each small and large pair)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build/release}")
size_mib=${SIZE_MIB:-256}
processes=${PROCESSES:-32}
small_pairs=${SMALL_PAIRS:-15}
pairs=${PAIRS:-3}
app="$build/GameShell.app/GameShell"
cloudctl="$build/cloudctl"
harness="$repo/tests/e2e_server/test-server"
floor="$build/bench/server/server_floor"
timer="$build/bench/transfer/transfer_measure"
for program in "$app" "$cloudctl" "$build/bench/server/server_query_bench" "$floor" "$timer"; do
  [[ -x "$program" ]] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-server-bench-XXXXXX")
chmod 711 "$work"
trap '"$harness" destroy "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
admin_url=$("$harness" start "$work/server" --owner $$ | tail -n 1)
# What the devices keep of their saves: the benchmark's own, never the user's.
export GAMESHELL_STATE_DIR="$work/state" GAMESHELL_DEVICE_NAME=bench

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

# --- against the floor -----------------------------------------------------------------------

mkdir -p "$work/results"
# timed NAME COMMAND...: appends "wall cpu rss_kib" of one run to results/NAME.
timed() {
  local name=$1
  shift
  "$timer" "$work/results/$name" "$work/out.txt" "$work/err.txt" -- "$@" || {
    echo "$name failed:" >&2
    tail -n 20 "$work/err.txt" >&2
    exit 1
  }
}
median() {
  sort -g "$work/results/$1" | cut -d' ' -f1 |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# against LABEL OURS FLOOR LIMIT: the two medians, their ratio and the target.
against() {
  awk -v l="$1" -v a="$(median "$2")" -v b="$(median "$3")" -v t="$4" 'BEGIN {
    r = a / b
    printf "%-44s %10.1f ms  %10.1f ms  %6.2f  <= %-5s %s\n", l, a * 1000, b * 1000, r, t, (r <= t ? "ok" : "MISSED") }'
}
floor_device=$(add_account bench_floor_device)
# Made after the container's database: test-server's "container" is the first one made.
floor_db=bench_floor
"$floor" --setup "$admin_url" "$floor_db"
# One device of its own, whose save is written over with the other version each time, as a
# game saves: a second folder would be a device that never saw the cloud's save (a conflict).
floor_app=(env -u GAMESHELL_CLOUD_FAULTS -u GAMESHELL_CLOUD_BANDWIDTH
  GAMESHELL_CLOUD_URL="$floor_device" GAMESHELL_CLOUD_DIR="$work/unused-embedded-store" "$app")
mkdir -p "$work/floor/a" "$work/floor/b" "$work/floor/changing"
# changing SIZE VERSION: the device's save and screenshot become VERSION's.
changing() {
  cp "$work/floor/$2/$1.dat" "$work/floor/$2/$1.png" "$work/floor/changing/"
}
for version in a b; do
  head -c 4096 /dev/urandom >"$work/floor/$version/small.dat"
  head -c 4096 /dev/urandom >"$work/floor/$version/small.png"
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/floor/$version/large.dat"
  cp "$work/floor/$version/small.png" "$work/floor/$version/large.png"
done
changing small a
"${floor_app[@]}" upload "$work/floor/changing" small.dat small.png >/dev/null 2>&1
"$floor" "$admin_url" "$floor_db" small.dat "$work/floor/a/small.dat" "$work/floor/a/small.png" >/dev/null
echo "== against server_floor (a plain libpq client, one connection, one transaction)"
for ((i = 1; i <= small_pairs; i++)); do
  # The server holds the other version each time.
  version=$([[ $((i % 2)) == 1 ]] && echo b || echo a)
  changing small "$version"
  timed app_small "${floor_app[@]}" upload "$work/floor/changing" small.dat small.png
  grep -q "] Old save game record deleted successfully." "$work/err.txt" ||
    { echo "the 4 KiB upload replaced nothing:" >&2; cat "$work/err.txt" >&2; exit 1; }
  timed floor_small "$floor" "$admin_url" "$floor_db" small.dat "$work/floor/$version/small.dat" \
    "$work/floor/$version/small.png"
done
for ((i = 1; i <= pairs; i++)); do
  version=$([[ $((i % 2)) == 1 ]] && echo b || echo a)
  changing large "$version"
  timed app_large "${floor_app[@]}" upload "$work/floor/changing" large.dat large.png
  grep -q "] Upload completed successfully." "$work/err.txt" ||
    { echo "the ${size_mib} MiB upload failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
  timed floor_large "$floor" "$admin_url" "$floor_db" large.dat "$work/floor/$version/large.dat" \
    "$work/floor/$version/large.png"
done
printf '%-44s %13s  %13s  %6s  %s\n' "upload, changed save, medians" "GameShell" "floor" "ratio" "target"
against "4 KiB save + 4 KiB screenshot ($small_pairs runs)" app_small floor_small 1.5
against "${size_mib} MiB save + 4 KiB screenshot ($pairs runs)" app_large floor_large 1.15
# What a 4 KiB upload asks of the server: its connections (each a password login), the
# messages it sends (one a statement, pipelined or not) and the reads of its answers (about one
# a round trip: statements sent together are answered together).
# calls STRACE_SUMMARY: the connects, the sends and the reads that got data.
calls() {
  awk '$NF ~ /^(connect|sendto|sendmsg|recvfrom|recvmsg)$/ { c[$NF] = $4; e[$NF] = NF == 6 ? $5 : 0 }
    END { printf "%d connects, %d sends, %d reads", c["connect"], c["sendto"] + c["sendmsg"],
          c["recvfrom"] - e["recvfrom"] + c["recvmsg"] - e["recvmsg"] }' "$1"
}
changing small a
strace -f -c -o "$work/strace.txt" -e trace=connect,sendto,sendmsg,recvfrom,recvmsg \
  "${floor_app[@]}" upload "$work/floor/changing" small.dat small.png >/dev/null 2>&1
app_calls=$(calls "$work/strace.txt")
strace -f -c -o "$work/strace.txt" -e trace=connect,sendto,sendmsg,recvfrom,recvmsg \
  "$floor" "$admin_url" "$floor_db" small.dat "$work/floor/b/small.dat" "$work/floor/b/small.png" >/dev/null
floor_calls=$(calls "$work/strace.txt")
echo "a 4 KiB upload: GameShell $app_calls; floor $floor_calls"
rm -rf "$work/floor"
echo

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
