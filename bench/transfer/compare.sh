#!/usr/bin/env bash
# The app's transfers against what the disk and the hash cost at least, in one go.
#
# Usage: bench/transfer/compare.sh [BUILD_DIR]      (default build/release)
#   SIZE_MIB=256   size of the large save (random bytes); the screenshot is 100 KiB
#   PAIRS=5        runs of each pair of commands, alternated; medians are printed
#   SEED_ASSETS=20000   assets in the large store of the store-size comparison
#   SEQUENTIAL=500      4 KiB uploads into one store, first 50 against last 50
#
# Every command runs warm (its input was just written) and is timed on its own; peak RSS and
# CPU time come from /usr/bin/time, wall time from the shell's clock.
set -euo pipefail

build=$(realpath "${1:-build/release}")
size_mib=${SIZE_MIB:-256}
pairs=${PAIRS:-5}
seed_assets=${SEED_ASSETS:-20000}
sequential=${SEQUENTIAL:-500}
here=$(dirname "$(realpath "$0")")
app="$build/GameShell.app/GameShell"
floor="$build/bench/transfer/transfer_floor"
seeder="$build/bench/transfer/transfer_seed_store"
fingerprint="$build/bench/upload/fingerprint_file"
for tool in "$app" "$floor" "$seeder" "$fingerprint"; do
  [[ -x "$tool" ]] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
done
(( pairs >= 1 && sequential >= 100 )) || { echo "PAIRS >= 1 and SEQUENTIAL >= 100, please" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-transfer-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
mkdir -p "$results"
export GAMESHELL_CLOUD_ACCOUNT=bench
unset GAMESHELL_CLOUD_FAULTS GAMESHELL_CLOUD_BANDWIDTH

# --- measuring -------------------------------------------------------------------------------

# measure NAME COMMAND...: runs COMMAND once and appends "wall cpu rss_kib" to results/NAME.
measure() {
  local name=$1
  shift
  local start end
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  read -r user system rss <"$work/time.txt"
  awk -v s="$start" -v e="$end" -v u="$user" -v y="$system" -v r="$rss" \
    'BEGIN { printf "%.6f %.2f %d\n", e - s, u + y, r }' >>"$results/$name"
}

# expect_log TEXT: the last measured command logged TEXT.
expect_log() {
  grep -qF "$1" "$work/err.txt" || {
    echo "expected \"$1\" in the log:" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
}

# median NAME [COLUMN]: median of a column of results/NAME (1 wall, 2 cpu, 3 rss).
median() {
  cut -d' ' -f"${2:-1}" "$results/$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
max() { cut -d' ' -f"${2:-1}" "$results/$1" | sort -g | tail -1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# verdict VALUE LIMIT: "ok" or "MISSED".
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "ok" : "MISSED") }'; }

upload() { measure "$1" env GAMESHELL_CLOUD_DIR="$2" "$app" upload "$3" "$4" "$5"; }
download() { measure "$1" env GAMESHELL_CLOUD_DIR="$2" "$app" download "$3" "$4" "$5"; }
quiet_upload() { GAMESHELL_CLOUD_DIR="$1" "$app" upload "$2" "$3" "$4" >/dev/null 2>&1; }

# --- files -----------------------------------------------------------------------------------

echo "GameShell transfer benchmark: ${size_mib} MiB save, 100 KiB screenshot, $pairs pairs, build $build"
echo "preparing files and stores..."
mkdir -p "$work/a" "$work/b" "$work/floor" "$work/down" "$work/small"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/a/save.dat"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/b/save.dat"
head -c 102400 /dev/urandom >"$work/a/shot.png"
cp "$work/a/shot.png" "$work/b/shot.png"
head -c 4096 /dev/urandom >"$work/small/4k.dat"

# --- the large save --------------------------------------------------------------------------

echo "large save: new / changed / unchanged upload, download, and their comparators..."
quiet_upload "$work/changing" "$work/a" save.dat shot.png
quiet_upload "$work/unchanged" "$work/a" save.dat shot.png
quiet_upload "$work/download" "$work/a" save.dat shot.png
cp "$work/a/save.dat" "$work/down/save.dat"
cp "$work/a/shot.png" "$work/down/shot.png"
for ((i = 1; i <= pairs; i++)); do
  rm -rf "$work/new"
  upload new "$work/new" "$work/a" save.dat shot.png
  expect_log "No existing record found, uploading new record."
  expect_log "Upload completed successfully."
  rm -f "$work/floor/save.dat"
  measure floor "$floor" "$work/a/save.dat" "$work/floor/save.dat"

  # The store holds the other version each time.
  version=$([[ $((i % 2)) == 1 ]] && echo b || echo a)
  upload changed "$work/changing" "$work/$version" save.dat shot.png
  expect_log "Old save game record deleted successfully."
  expect_log "Upload completed successfully."
  measure floor "$floor" "$work/$version/save.dat" "$work/floor/save.dat"

  upload unchanged "$work/unchanged" "$work/a" save.dat shot.png
  expect_log "File has not changed. Skipping upload."
  measure openssl openssl dgst -sha256 -r "$work/a/save.dat"
  measure fingerprint "$fingerprint" "$work/a/save.dat"

  download download "$work/download" "$work/down" save.dat shot.png
  expect_log "Save file downloaded and saved successfully."
  expect_log "Screenshot downloaded and saved successfully."
  measure floor "$floor" "$work/a/save.dat" "$work/floor/save.dat"
  measure cp_sync sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/a/save.dat" "$work/floor/copy.dat"
done
cmp -s "$work/a/save.dat" "$work/down/save.dat" || { echo "the download differs from the upload" >&2; exit 1; }

# --- small saves -----------------------------------------------------------------------------

echo "$sequential sequential 4 KiB uploads into one store..."
for ((i = 1; i <= sequential; i++)); do
  cp "$work/small/4k.dat" "$work/small/seq-$i.dat"
  cp "$work/small/4k.dat" "$work/small/seq-$i.png"
  upload "seq-$i" "$work/sequential" "$work/small" "seq-$i.dat" "seq-$i.png"
  rm "$work/small/seq-$i.dat" "$work/small/seq-$i.png"
  if ((i <= 50)); then cat "$results/seq-$i" >>"$results/seq_first"; fi
  if ((i > sequential - 50)); then cat "$results/seq-$i" >>"$results/seq_last"; fi
  rm "$results/seq-$i"
done

echo "a 4 KiB upload into a store of $seed_assets assets and into one of 2 (seeding)..."
"$seeder" "$work/large-store" bench "$seed_assets" "$work/small/4k.dat"
quiet_upload "$work/small-store" "$work/a" shot.png shot.png
for ((i = 1; i <= pairs; i++)); do
  cp "$work/small/4k.dat" "$work/small/size-$i.dat"
  cp "$work/small/4k.dat" "$work/small/size-$i.png"
  upload large_store "$work/large-store" "$work/small" "size-$i.dat" "size-$i.png"
  expect_log "Upload completed successfully."
  upload small_store "$work/small-store" "$work/small" "size-$i.dat" "size-$i.png"
  expect_log "Upload completed successfully."
done

echo "16 processes uploading 20 saves each, against one process doing its 20..."
for p in $(seq 1 16); do
  mkdir -p "$work/procs/$p"
  for i in $(seq 1 20); do
    cp "$work/small/4k.dat" "$work/procs/$p/p$p-$i.dat"
    cp "$work/small/4k.dat" "$work/procs/$p/p$p-$i.png"
  done
done
# uploads_of STORE FIRST LAST: processes FIRST..LAST each upload their 20 saves, one after
# the other, all processes at once.
cat >"$work/uploads.sh" <<'SCRIPT'
set -eu
store=$1 app=$2 procs=$3 first=$4 last=$5
for p in $(seq "$first" "$last"); do
  (for i in $(seq 1 20); do
     GAMESHELL_CLOUD_DIR="$store" "$app" upload "$procs/$p" "p$p-$i.dat" "p$p-$i.png" 2>>"$procs/$p.log" >/dev/null
   done) &
done
wait
SCRIPT
for ((i = 1; i <= pairs; i++)); do
  rm -rf "$work/one-store" "$work/many-store"
  measure one_process bash "$work/uploads.sh" "$work/one-store" "$app" "$work/procs" 1 1
  measure sixteen_processes bash "$work/uploads.sh" "$work/many-store" "$app" "$work/procs" 1 16
done
uploaded=$(cat "$work"/procs/*.log | grep -c "Upload completed successfully." || true)
expected=$((pairs * (20 + 16 * 20)))
((uploaded == expected)) || { echo "only $uploaded of $expected parallel uploads completed" >&2; exit 1; }

echo "idle CPU of a waiting app..."
mkdir -p "$work/game"
cp "$work/small/4k.dat" "$work/small/stalled.dat"
GAMESHELL_CLOUD_DIR="$work/stall-store" python3 "$here/idle_cpu.py" stall 8 "$app" "$work/small" stalled.dat 4k.dat >"$work/stall.txt"
GAMESHELL_CLOUD_DIR="$work/alert-store" python3 "$here/idle_cpu.py" alert 8 "$app" "$work/game" >"$work/alert.txt"

# --- report ----------------------------------------------------------------------------------

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

echo
echo "Medians of $pairs runs (wall; peak RSS is the largest run)"
printf '%-34s %10s  %-26s %10s  %6s  %-8s %-6s %10s\n' what wall comparator wall ratio target "" "peak RSS"
row() {  # row LABEL NAME COMPARATOR_LABEL COMPARATOR LIMIT
  local ours theirs r
  ours=$(median "$2")
  theirs=$(median "$4")
  r=$(ratio "$ours" "$theirs")
  local limit="" judged=""
  if [[ $5 != - ]]; then limit="<= $5" judged=$(verdict "$r" "$5"); fi
  printf '%-34s %10s  %-26s %10s  %6s  %-8s %-6s %10s\n' "$1" "$(secs "$ours")" "$3" "$(secs "$theirs")" \
    "$r" "$limit" "$judged" "$(mib "$(max "$2" 3)")"
}
row "GameShell upload, new save" new "floor" floor 1.25
row "GameShell upload, changed save" changed "floor" floor 1.3
row "GameShell upload, unchanged save" unchanged "openssl dgst -sha256" openssl 1.2
row "GameShell download over a file" download "floor" floor 1.25
row "GameShell download over a file" download "cp && sync" cp_sync -
printf '%-34s %10s  %47s %10s\n' "floor (transfer_floor)" "$(secs "$(median floor)")" "" "$(mib "$(max floor 3)")"
printf '%-34s %10s  %47s %10s\n' "openssl dgst -sha256" "$(secs "$(median openssl)")" "" "$(mib "$(max openssl 3)")"
printf '%-34s %10s  %47s %10s\n' "cp && sync" "$(secs "$(median cp_sync)")" "" "$(mib "$(max cp_sync 3)")"

echo
printf '%-72s %8s  %-8s %s\n' "what" "figure" "target" ""
target() { printf '%-72s %8s  %-8s %s\n' "$1" "$2" "<= $3" "$(verdict "$4" "$3")"; }
figure() { printf '%-72s %8s\n' "$1" "$2"; }
peak=0
for name in new changed unchanged download; do
  value=$(max "$name" 3)
  ((value > peak)) && peak=$value
done
target "peak RSS of any large-save request (MiB)" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" 32 \
  "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
# An upload hashes the save twice (its fingerprint, then the store's digest of what it wrote)
# where the floor hashes once: on a processor whose SHA-256 is slower than the disk, two hashes
# alone can exceed the new-save target.
figure "two hashes of the save (2 x the request's fingerprint, $(secs "$(median fingerprint)")) / floor" \
  "$(awk -v h="$(median fingerprint)" -v f="$(median floor)" 'BEGIN { printf "%.2f", 2 * h / f }')"
cpu_ratio=$(ratio "$(median new 2)" "$(median new)")
target "CPU time / wall time of a new-save upload ($(median new 2) s CPU)" "$cpu_ratio" 1.6 "$cpu_ratio"
first=$(median seq_first)
last=$(median seq_last)
seq_ratio=$(ratio "$last" "$first")
figure "$sequential uploads into one store: last 50 / first 50 ($(ms "$first") -> $(ms "$last"))" "$seq_ratio"
size_ratio=$(ratio "$(median large_store)" "$(median small_store)")
target "4 KiB upload: $seed_assets-asset store / 2-asset store ($(ms "$(median large_store)") / $(ms "$(median small_store)"))" \
  "$size_ratio" 1.2 "$size_ratio"
par_ratio=$(ratio "$(median sixteen_processes)" "$(median one_process)")
target "16 x 20 uploads / 1 x 20, wall ($(secs "$(median sixteen_processes)") / $(secs "$(median one_process)"))" \
  "$par_ratio" 3 "$par_ratio"
figure "16 x 20 uploads / 1 x 20, CPU time ($(median sixteen_processes 2) s / $(median one_process 2) s)" \
  "$(ratio "$(median sixteen_processes 2)" "$(median one_process 2)")"
stall=$(cat "$work/stall.txt")
alert=$(cat "$work/alert.txt")
target "CPU of an upload stalled by stall:SECONDS (% of a core)" "$stall" 1 "$stall"
target "CPU of the app with an alert waiting for a key (% of a core)" "$alert" 1 "$alert"
