#!/usr/bin/env bash
# The app's transfers against what the disk and the hash cost at least, in one go.
#
# Usage: bench/transfer/compare.sh [BUILD_DIR]      (default build/release)
#   SHA=both       run the save benchmarks with the processor's SHA instructions on, then off
#                  (OPENSSL_ia32cap=:~0x20000000 for every program, the floor's too); or on, off
#   SMALL_PAIRS=15 runs of each small-save pair (4 KiB and 1 MiB saves, 4 KiB screenshot)
#   SIZE_MIB=256   size of the large save (random bytes); its screenshot is 100 KiB
#   PAIRS=5        runs of each large-save pair
#   SEED_ASSETS=20000   assets in the large store of the store-size comparison
#   SEQUENTIAL=500      4 KiB uploads into one store, first 50 against last 50
#
# Each GameShell request alternates with its comparator and the medians are compared. The
# floor (transfer_floor) is what a durable, fingerprinted copy of one file costs at least; a
# request moves two files, so its floor is the pair floor: the floor program run on the save,
# then on the screenshot. Every command runs warm (its input was just written) and is timed on
# its own by transfer_measure (wall time, CPU time, peak RSS).
set -euo pipefail

build=$(realpath "${1:-build/release}")
sha=${SHA:-both}
small_pairs=${SMALL_PAIRS:-15}
size_mib=${SIZE_MIB:-256}
pairs=${PAIRS:-5}
seed_assets=${SEED_ASSETS:-20000}
sequential=${SEQUENTIAL:-500}
here=$(dirname "$(realpath "$0")")
app="$build/GameShell.app/GameShell"
floor="$build/bench/transfer/transfer_floor"
seeder="$build/bench/transfer/transfer_seed_store"
timer="$build/bench/transfer/transfer_measure"
fingerprint="$build/bench/upload/fingerprint_file"
for tool in "$app" "$floor" "$seeder" "$timer" "$fingerprint"; do
  [[ -x "$tool" ]] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
done
command -v strace >/dev/null || { echo "strace is needed (apt-get install -y strace)" >&2; exit 1; }
case $sha in
  both) modes=(on off) ;;
  on | off) modes=("$sha") ;;
  *) echo "SHA is both, on or off" >&2; exit 2 ;;
esac
((pairs >= 1 && small_pairs >= 1 && sequential >= 100)) ||
  { echo "PAIRS >= 1, SMALL_PAIRS >= 1 and SEQUENTIAL >= 100, please" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-transfer-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
mkdir -p "$results"
export GAMESHELL_CLOUD_ACCOUNT=bench GAMESHELL_DEVICE_NAME=bench
# What this device keeps of its saves (their kept fingerprints among it): the benchmark's own.
export GAMESHELL_STATE_DIR="$work/state"
unset GAMESHELL_CLOUD_FAULTS GAMESHELL_CLOUD_BANDWIDTH GAMESHELL_CLOUD_URL OPENSSL_ia32cap
# OpenSSL's switch for the SHA extensions (bit 29 of CPUID leaf 7's EBX, in its second word).
readonly kShaOff=':~0x20000000'

# --- measuring -------------------------------------------------------------------------------

# measure NAME COMMAND... [--then COMMAND...]: runs the commands once, one after the other, and
# appends "wall cpu rss_kib" to results/NAME.
measure() {
  local name=$1
  shift
  if ! "$timer" "$results/$name" "$work/out.txt" "$work/err.txt" -- "$@"; then
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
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
# unknown_upload NAME STORE DIR SAVE SHOT: an upload on a device that never read the save
# (no kept fingerprint): its state folder is a fresh one.
unknown_upload() {
  rm -rf "$work/unknown-state"
  measure "$1" env GAMESHELL_CLOUD_DIR="$2" GAMESHELL_STATE_DIR="$work/unknown-state" "$app" \
    upload "$3" "$4" "$5"
}
download() { measure "$1" env GAMESHELL_CLOUD_DIR="$2" "$app" download "$3" "$4" "$5"; }
quiet_upload() { GAMESHELL_CLOUD_DIR="$1" "$app" upload "$2" "$3" "$4" >/dev/null 2>&1; }
# pair_floor NAME SAVE SHOT: the floor program on the save, then on the screenshot, into new
# files (an upload's store makes new files and removes none). pair_floor_over: over the files
# it made before, as a download replaces the files it writes (the old blocks are freed).
pair_floor() {
  rm -f "$work/floor/save" "$work/floor/shot"
  pair_floor_over "$@"
}
pair_floor_over() {
  measure "$1" "$floor" "$2" "$work/floor/save" --then "$floor" "$3" "$work/floor/shot"
}

# with_sha MODE: OpenSSL's SHA extensions on or off for what runs next, in every program.
with_sha() {
  if [[ $1 == off ]]; then export OPENSSL_ia32cap=$kShaOff; else unset OPENSSL_ia32cap; fi
}

# --- files -----------------------------------------------------------------------------------

echo "GameShell transfer benchmark: SHA instructions ${modes[*]}; 4 KiB and 1 MiB saves" \
  "($small_pairs pairs) and a ${size_mib} MiB save ($pairs pairs); build $build"
grep -qw sha_ni /proc/cpuinfo || echo "(this processor has no SHA instructions: on and off are the same)"
echo "preparing files..."
mkdir -p "$work/floor" "$work/small"
head -c 4096 /dev/urandom >"$work/small/4k.dat"

# small_files LABEL BYTES: two versions of a save of BYTES (LABEL/a, LABEL/b, with their
# 4 KiB screenshot), the folder whose save changes between them, a folder to download into, and
# the new-name folder.
small_files() {
  local dir="$work/$1"
  mkdir -p "$dir/a" "$dir/b" "$dir/changing" "$dir/down" "$dir/new"
  head -c "$2" /dev/urandom >"$dir/a/save.dat"
  head -c "$2" /dev/urandom >"$dir/b/save.dat"
  head -c 4096 /dev/urandom >"$dir/a/shot.png"
  cp "$dir/a/shot.png" "$dir/b/shot.png"
  cp "$dir/a/shot.png" "$dir/new/shot.png"
  cp "$dir/a/save.dat" "$dir/a/shot.png" "$dir/changing/"
  cp "$dir/a/save.dat" "$dir/down/save.dat"
  cp "$dir/a/shot.png" "$dir/down/shot.png"
}
small_files s4k 4096
small_files s1m 1048576
mkdir -p "$work/large/a" "$work/large/b" "$work/large/changing" "$work/large/down"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/large/a/save.dat"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/large/b/save.dat"
head -c 102400 /dev/urandom >"$work/large/a/shot.png"
cp "$work/large/a/shot.png" "$work/large/b/shot.png"
cp "$work/large/a/save.dat" "$work/large/a/shot.png" "$work/large/changing/"

# --- small saves -----------------------------------------------------------------------------

# small_saves MODE LABEL: new (into a store holding other saves, and into a fresh one),
# changed, unchanged and download of LABEL's save with its screenshot, against their floors.
small_saves() {
  local mode=$1 label=$2 dir="$work/$2" store="$work/$1-$2"
  quiet_upload "$store/existing" "$dir/a" save.dat shot.png
  cp "$dir/a/save.dat" "$dir/changing/save.dat"
  quiet_upload "$store/changing" "$dir/changing" save.dat shot.png
  quiet_upload "$store/unchanged" "$dir/a" save.dat shot.png
  quiet_upload "$store/download" "$dir/a" save.dat shot.png
  local i version
  for ((i = 1; i <= small_pairs; i++)); do
    cp "$dir/a/save.dat" "$dir/new/new-$i.dat"
    upload "$mode-$label-new" "$store/existing" "$dir/new" "new-$i.dat" shot.png
    expect_log "No existing record found, uploading new record."
    expect_log "Upload completed successfully."
    pair_floor "$mode-$label-floor" "$dir/a/save.dat" "$dir/a/shot.png"
    rm "$dir/new/new-$i.dat"

    rm -rf "$store/fresh"
    upload "$mode-$label-fresh" "$store/fresh" "$dir/a" save.dat shot.png
    expect_log "Upload completed successfully."
    pair_floor "$mode-$label-floor" "$dir/a/save.dat" "$dir/a/shot.png"

    # The save is written over with the other version each time, as a game saves.
    version=$([[ $((i % 2)) == 1 ]] && echo b || echo a)
    cp "$dir/$version/save.dat" "$dir/changing/save.dat"
    upload "$mode-$label-changed" "$store/changing" "$dir/changing" save.dat shot.png
    expect_log "Old save game record deleted successfully."
    pair_floor "$mode-$label-floor" "$dir/changing/save.dat" "$dir/changing/shot.png"

    upload "$mode-$label-unchanged" "$store/unchanged" "$dir/a" save.dat shot.png
    expect_log "File has not changed. Skipping upload."
    unknown_upload "$mode-$label-unknown" "$store/unchanged" "$dir/a" save.dat shot.png
    expect_log "File has not changed. Skipping upload."
    measure "$mode-$label-openssl" openssl dgst -sha256 -r "$dir/a/save.dat"

    download "$mode-$label-download" "$store/download" "$dir/down" save.dat shot.png
    expect_log "Screenshot downloaded and saved successfully."
    pair_floor_over "$mode-$label-floor_over" "$dir/a/save.dat" "$dir/a/shot.png"
  done
  cmp -s "$dir/a/save.dat" "$dir/down/save.dat" || { echo "the $label download differs" >&2; exit 1; }
}

# --- the large save --------------------------------------------------------------------------

large_save() {
  local mode=$1 dir="$work/large" store="$work/$1-large"
  cp "$dir/a/save.dat" "$dir/changing/save.dat"
  quiet_upload "$store/changing" "$dir/changing" save.dat shot.png
  quiet_upload "$store/unchanged" "$dir/a" save.dat shot.png
  quiet_upload "$store/download" "$dir/a" save.dat shot.png
  cp "$dir/a/save.dat" "$dir/down/save.dat"
  cp "$dir/a/shot.png" "$dir/down/shot.png"
  local i version
  for ((i = 1; i <= pairs; i++)); do
    rm -rf "$store/new"
    upload "$mode-large-new" "$store/new" "$dir/a" save.dat shot.png
    expect_log "No existing record found, uploading new record."
    expect_log "Upload completed successfully."
    rm -f "$work/floor/save"
    measure "$mode-large-floor" "$floor" "$dir/a/save.dat" "$work/floor/save"

    version=$([[ $((i % 2)) == 1 ]] && echo b || echo a)
    cp "$dir/$version/save.dat" "$dir/changing/save.dat"
    upload "$mode-large-changed" "$store/changing" "$dir/changing" save.dat shot.png
    expect_log "Old save game record deleted successfully."
    expect_log "Upload completed successfully."
    rm -f "$work/floor/save"
    measure "$mode-large-floor" "$floor" "$dir/changing/save.dat" "$work/floor/save"

    upload "$mode-large-unchanged" "$store/unchanged" "$dir/a" save.dat shot.png
    expect_log "File has not changed. Skipping upload."
    unknown_upload "$mode-large-unknown" "$store/unchanged" "$dir/a" save.dat shot.png
    expect_log "File has not changed. Skipping upload."
    measure "$mode-large-openssl" openssl dgst -sha256 -r "$dir/a/save.dat"
    measure "$mode-large-fingerprint" "$fingerprint" "$dir/a/save.dat"

    download "$mode-large-download" "$store/download" "$dir/down" save.dat shot.png
    expect_log "Save file downloaded and saved successfully."
    # Over the floor's last copy, as the download writes over the save.
    measure "$mode-large-floor_over" "$floor" "$dir/a/save.dat" "$work/floor/save"
    measure "$mode-large-cp_sync" sh -c 'cp "$1" "$2" && sync "$2"' sh "$dir/a/save.dat" "$work/floor/copy"
  done
  cmp -s "$dir/a/save.dat" "$dir/down/save.dat" || { echo "the large download differs" >&2; exit 1; }
  rm -rf "$store"
}

for mode in "${modes[@]}"; do
  with_sha "$mode"
  echo "SHA instructions $mode: 4 KiB and 1 MiB saves..."
  small_saves "$mode" s4k
  small_saves "$mode" s1m
  echo "SHA instructions $mode: the ${size_mib} MiB save..."
  large_save "$mode"
done
with_sha on

# --- what a small upload costs ---------------------------------------------------------------

echo "syncs, threads and start-up of a 4 KiB and a 1 MiB upload..."
# traced LABEL COMMAND...: the syncs and threads of one run, traced (not timed).
traced() {
  local label=$1
  shift
  strace -f -c -o "$work/strace.txt" -e trace=fsync,fdatasync,sync_file_range,syncfs,msync,clone,clone3 \
    "$@" >/dev/null 2>"$work/err.txt"
  awk -v label="$label" '
    $NF ~ /^(fsync|fdatasync|sync_file_range|syncfs|msync|clone|clone3)$/ { calls[$NF] = $4 }
    END {
      # sync_file_range (SYNC_FILE_RANGE_WRITE) only starts the disk early: counted on its own.
      syncs = calls["fsync"] + calls["fdatasync"] + calls["syncfs"] + calls["msync"]
      printf "%-40s %6d %10d %7d %10d %8d\n", label, calls["fsync"], calls["fdatasync"], syncs,
        calls["sync_file_range"], calls["clone"] + calls["clone3"]
    }' "$work/strace.txt" >>"$work/costs.txt"
}
dir="$work/s4k"
store="$work/costs"
cp "$dir/a/save.dat" "$dir/changing/save.dat"
quiet_upload "$store" "$dir/changing" save.dat shot.png
cp "$dir/a/save.dat" "$dir/new/costs.dat"
traced "upload, new save" env GAMESHELL_CLOUD_DIR="$store" "$app" upload "$dir/new" costs.dat shot.png
traced "upload, new save into a fresh store" env GAMESHELL_CLOUD_DIR="$work/costs-fresh" "$app" upload "$dir/a" save.dat shot.png
cp "$dir/b/save.dat" "$dir/changing/save.dat"
traced "upload, changed save" env GAMESHELL_CLOUD_DIR="$store" "$app" upload "$dir/changing" save.dat shot.png
traced "upload, unchanged save" env GAMESHELL_CLOUD_DIR="$store" "$app" upload "$dir/changing" save.dat shot.png
traced "download" env GAMESHELL_CLOUD_DIR="$store" "$app" download "$dir/down" save.dat shot.png
traced "pair floor (two processes)" sh -c '"$1" "$2" "$4" && "$1" "$3" "$5"' sh "$floor" \
  "$dir/a/save.dat" "$dir/a/shot.png" "$work/floor/save" "$work/floor/shot"
# A 1 MiB save is a file of its own in the store, beside the database.
dir="$work/s1m"
store="$work/costs-1m"
cp "$dir/a/save.dat" "$dir/changing/save.dat"
quiet_upload "$store" "$dir/changing" save.dat shot.png
cp "$dir/a/save.dat" "$dir/new/costs.dat"
traced "1 MiB: upload, new save" env GAMESHELL_CLOUD_DIR="$store" "$app" upload "$dir/new" costs.dat shot.png
cp "$dir/b/save.dat" "$dir/changing/save.dat"
traced "1 MiB: upload, changed save" env GAMESHELL_CLOUD_DIR="$store" "$app" upload "$dir/changing" save.dat shot.png
rm -f "$work/floor/save" "$work/floor/shot"
traced "1 MiB: pair floor (two processes)" sh -c '"$1" "$2" "$4" && "$1" "$3" "$5"' sh "$floor" \
  "$dir/a/save.dat" "$dir/a/shot.png" "$work/floor/save" "$work/floor/shot"
for ((i = 1; i <= small_pairs; i++)); do
  measure startup "$app" --version
  measure floor_startup "$floor" "$work/small/4k.dat" "$work/floor/startup"
done
# What the loader resolves: the relocations of one changed upload's process, the engine's too.
relocations=$(GAMESHELL_CLOUD_DIR="$store" LD_DEBUG=statistics "$app" upload "$dir/changing" save.dat shot.png 2>&1 |
  awk '/final number of relocations:/ { n = $NF } /final number of relocations from cache:/ { c = $NF }
       END { printf "%d (%d from the cache)", n, c }')

# --- many small saves ------------------------------------------------------------------------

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
quiet_upload "$work/small-store" "$work/s4k/a" shot.png shot.png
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

# row LABEL NAME COMPARATOR_LABEL COMPARATOR LIMIT [UNIT]: medians, ratio, target, peak RSS.
row() {
  local ours theirs r limit="" judged="" unit=${6:-secs}
  ours=$(median "$2")
  theirs=$(median "$4")
  r=$(ratio "$ours" "$theirs")
  if [[ $5 != - ]]; then limit="<= $5" judged=$(verdict "$r" "$5"); fi
  printf '%-40s %10s  %-22s %10s  %6s  %-8s %-6s %10s\n' "$1" "$($unit "$ours")" "$3" \
    "$($unit "$theirs")" "$r" "$limit" "$judged" "$(mib "$(max "$2" 3)")"
}
header() {
  echo
  echo "$1"
  printf '%-40s %10s  %-22s %10s  %6s  %-8s %-6s %10s\n' what wall comparator wall ratio target "" "peak RSS"
}

for mode in "${modes[@]}"; do
  for label in s4k s1m; do
    size=$([[ $label == s4k ]] && echo "4 KiB" || echo "1 MiB")
    header "SHA instructions $mode: $size save + 4 KiB screenshot, medians of $small_pairs runs (peak RSS: the largest run)"
    row "upload, new save" "$mode-$label-new" "pair floor" "$mode-$label-floor" 1.3 ms
    row "upload, new save into a fresh store" "$mode-$label-fresh" "pair floor" "$mode-$label-floor" 2 ms
    row "upload, changed save" "$mode-$label-changed" "pair floor" "$mode-$label-floor" 1.3 ms
    row "upload, unchanged save" "$mode-$label-unchanged" "openssl dgst -sha256" "$mode-$label-openssl" - ms
    row "upload, unchanged, never read here" "$mode-$label-unknown" "openssl dgst -sha256" "$mode-$label-openssl" - ms
    row "download over both files" "$mode-$label-download" "pair floor, over" "$mode-$label-floor_over" 1.3 ms
  done
  header "SHA instructions $mode: ${size_mib} MiB save + 100 KiB screenshot, medians of $pairs runs"
  row "upload, new save" "$mode-large-new" "floor" "$mode-large-floor" 1.15
  row "upload, changed save" "$mode-large-changed" "floor" "$mode-large-floor" 1.2
  row "upload, unchanged (kept fingerprint)" "$mode-large-unchanged" "openssl dgst -sha256" "$mode-large-openssl" 0.1
  row "upload, unchanged, never read here" "$mode-large-unknown" "openssl dgst -sha256" "$mode-large-openssl" 1.05
  row "download over a file" "$mode-large-download" "floor, over a file" "$mode-large-floor_over" 1.25
  row "download over a file" "$mode-large-download" "cp && sync" "$mode-large-cp_sync" -
  row "the request's fingerprint alone" "$mode-large-fingerprint" "openssl dgst -sha256" "$mode-large-openssl" -
  printf '%-40s %10s\n' "CPU / wall of a new-save upload" \
    "$(ratio "$(median "$mode-large-new" 2)" "$(median "$mode-large-new")")"
done

echo
echo "What one upload (4 KiB save unless said, 4 KiB screenshot) makes, traced"
printf '%-40s %6s %10s %7s %10s %8s\n' what fsync fdatasync syncs writeback threads
cat "$work/costs.txt"
echo
printf '%-72s %10s\n' "what" "figure"
figure() { printf '%-72s %10s\n' "$1" "$2"; }
figure "start-up: CPU of GameShell --version (loads every library and the engine)" "$(ms "$(median startup 2)")"
figure "start-up: CPU of one floor run (transfer_floor on 4 KiB)" "$(ms "$(median floor_startup 2)")"
figure "CPU of a 4 KiB changed upload (SHA instructions ${modes[0]})" "$(ms "$(median "${modes[0]}-s4k-changed" 2)")"
figure "relocations the loader makes for one upload" "$relocations"

echo
printf '%-72s %8s  %-8s %s\n' "what" "figure" "target" ""
target() { printf '%-72s %8s  %-8s %s\n' "$1" "$2" "<= $3" "$(verdict "$4" "$3")"; }
peak=0
for name in "$results"/*-large-new "$results"/*-large-changed "$results"/*-large-unchanged "$results"/*-large-download; do
  value=$(max "$(basename "$name")" 3)
  ((value > peak)) && peak=$value
done
target "peak RSS of any large-save request (MiB)" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" 32 \
  "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
first=$(median seq_first)
last=$(median seq_last)
figure "$sequential uploads into one store: last 50 / first 50 ($(ms "$first") -> $(ms "$last"))" "$(ratio "$last" "$first")"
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
