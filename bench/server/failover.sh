#!/usr/bin/env bash
# What a synchronous standby costs and what a failover takes, on this machine:
#   uploads of a new 4 KiB and 256 MiB save (GameShell upload, wall) to one server and to a
#   primary with one synchronous standby, side by side (median of RUNS runs);
#   32 clients (each its own account) uploading changed 64 KiB saves at once, UPLOADS each,
#   with one standby: uploads per second, p50 and p99 latency, errors;
#   the failover time, from a kill of the primary (scripts/cloud-server crash) to the end of
#   the first upload that succeeds after it, over KILLS kills: median and maximum.
# Servers are throwaway ones (scripts/cloud-server), stopped and removed at the end.
# Usage: bench/server/failover.sh [BUILD_DIR]   (default build/release; RUNS=5 UPLOADS=10 KILLS=10)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build/release}")
runs=${RUNS:-5}
uploads=${UPLOADS:-10}
kills=${KILLS:-10}
clients=32
app="$build/GameShell.app/GameShell"
cloudctl="$build/cloudctl"
cloud_server="$repo/scripts/cloud-server"
for program in "$app" "$cloudctl"; do
  [[ -x "$program" ]] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-failover-bench-XXXXXX")
chmod 711 "$work"
servers=()
cleanup() {
  local server
  for server in "${servers[@]}"; do "$cloud_server" stop "$server" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server of STANDBYS standbys in $work/NAME; sets admin_url.
start_server() {
  local server="$work/$1"
  servers+=("$server")
  admin_url=$("$cloud_server" start "$server" --standbys "$2" --port $((20000 + RANDOM % 40000)) |
    tail -n 1)
}

add_account() {
  GAMESHELL_CLOUD_URL="$1" "$cloudctl" account add "$2" | tail -n 1
}

# Uploads FOLDER's save.dat and shot.ppm as the account at URL; fails unless it succeeded.
upload() {
  env -u GAMESHELL_CLOUD_FAULTS -u GAMESHELL_CLOUD_BANDWIDTH GAMESHELL_CLOUD_URL="$1" \
    GAMESHELL_CLOUD_DIR="$work/unused-embedded-store" "$app" upload "$2" save.dat shot.ppm \
    >"$2/out.txt" 2>"$2/err.txt" && grep -q "] Upload completed successfully." "$2/err.txt"
}

now() { date +%s.%N; }

# The median of the numbers on stdin, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds of the median of RUNS uploads of a new save of SIZE bytes to the server at ADMIN.
time_uploads() {
  local admin=$1 size=$2 run account folder start
  for run in $(seq 1 "$runs"); do
    account=$(add_account "$admin" "size_${size}_$run")
    folder="$work/upload-$size-$run"
    mkdir -p "$folder"
    head -c "$size" /dev/urandom >"$folder/save.dat"
    head -c 65536 /dev/urandom >"$folder/shot.ppm"
    start=$(now)
    upload "$account" "$folder" || { tail -n 5 "$folder/err.txt" >&2; exit 1; }
    echo "$(now) - $start" | bc
    rm -rf "$folder"
  done | median
}

echo "== uploads of a new save (and a 64 KiB screenshot), median of $runs; build: $build"
start_server single 0
single=$admin_url
start_server replicated 1
replicated=$admin_url
printf '%-12s %16s %22s\n' "save" "one server" "1 synchronous standby"
for save in "4096 4 KiB" "$((256 << 20)) 256 MiB"; do
  size=${save%% *}
  printf '%-12s %15.2fs %21.2fs\n' "${save#* }" "$(time_uploads "$single" "$size")" \
    "$(time_uploads "$replicated" "$size")"
done
"$cloud_server" stop "$work/single" >/dev/null

echo
echo "== $clients clients at once, $uploads uploads each of a changed 64 KiB save, 1 standby"
for i in $(seq 1 "$clients"); do
  echo "$(add_account "$replicated" "client_$i")" >"$work/client-$i.url"
  mkdir -p "$work/client-$i"
  head -c 65536 /dev/urandom >"$work/client-$i/shot.ppm"
done
client() {
  local i=$1 round start url
  url=$(cat "$work/client-$i.url")
  for round in $(seq 1 "$uploads"); do
    head -c 65536 /dev/urandom >"$work/client-$i/save.dat"
    start=$(now)
    if upload "$url" "$work/client-$i"; then
      echo "ok $(echo "$(now) - $start" | bc)"
    else
      echo "error"
    fi
  done >"$work/client-$i.times"
}
start=$(now)
pids=()
for i in $(seq 1 "$clients"); do
  client "$i" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
wall=$(echo "$(now) - $start" | bc)
cat "$work"/client-*.times | sort -k2 -g | awk -v wall="$wall" '
  $1 == "ok" { t[++n] = $2 } $1 == "error" { errors++ }
  END {
    p50 = t[int(n * 0.50 + 0.5)]; p99 = t[int(n * 0.99 + 0.5)]
    printf "%d uploads in %.1f s: %.1f uploads per second, p50 %.3f s, p99 %.3f s, %d errors\n",
      n, wall, n / wall, p50, p99, errors
  }'

echo
echo "== failover: kill of the primary to the first successful upload after it, $kills kills, 2 standbys"
"$cloud_server" stop "$work/replicated" >/dev/null
start_server failover 2
failover_server="$work/failover"
account=$(add_account "$admin_url" failover)
mkdir -p "$work/failover-device"
head -c 4096 /dev/urandom >"$work/failover-device/shot.ppm"
for kill in $(seq 1 "$kills"); do
  head -c 4096 /dev/urandom >"$work/failover-device/save.dat"
  upload "$account" "$work/failover-device" || { echo "upload before kill $kill failed" >&2; exit 1; }
  primary=$("$cloud_server" status "$failover_server" | awk '$2 == "primary" { print $1 }')
  head -c 4096 /dev/urandom >"$work/failover-device/save.dat"
  start=$(now)
  "$cloud_server" crash "$failover_server" "$primary"
  until upload "$account" "$work/failover-device"; do
    (($(echo "$(now) - $start < 120" | bc))) || { echo "no upload succeeded 120 s after kill $kill" >&2; exit 1; }
    sleep 0.1
  done
  echo "$(now) - $start" | bc
  # The lost node back, as a standby, before the next kill.
  "$cloud_server" start "$failover_server" >/dev/null
done >"$work/failover.times"
awk '{ printf "kill %d: %.1f s\n", NR, $1 }' "$work/failover.times"
printf 'median %.1f s, maximum %.1f s\n' "$(median <"$work/failover.times")" \
  "$(sort -g "$work/failover.times" | tail -n 1)"
