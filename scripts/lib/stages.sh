# Shared by scripts/demo and scripts/test: each stage says what it does, and a stage that
# fails shows its whole output and its name. Progress goes to stderr.

# run_stage NAME COMMAND...: runs COMMAND with its output kept aside; on failure shows it in
# full and stops the script with the stage named.
run_stage() {
  local name=$1
  shift
  echo "== $name" >&2
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/gameshell-stage.XXXXXX")
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "== FAILED at: $name (its output is above)" >&2
    exit 1
  fi
  rm -f "$log"
}

# Reads "[N/M]" (Ninja) or "N/M Test #" (CTest) lines and prints a line at every tenth of M.
# $1: what is counted, $2: the line's prefix.
show_progress() {
  awk -v what="$1" -v prefix="$2" '
    match($0, /^ *[0-9]+\/[0-9]+ Test +#/) || match($0, /^\[[0-9]+\/[0-9]+\]/) {
      text = substr($0, RSTART, RLENGTH)
      gsub(/[^0-9\/]/, "", text)
      split(text, count, "/")
      done = count[1] + 0; total = count[2] + 0
      if (total == 0) next
      tenth = int(done * 10 / total)
      if (tenth > shown) {
        shown = tenth
        printf "   %s%d of %d %s\n", prefix, done, total, what
        fflush()
      }
    }
    END { if (shown == 0 && what == "steps") printf "   %snothing: all up to date\n", prefix }
  ' >&2
}

# build_preset PRESET JOBS: builds with a progress line at every tenth of the build steps, and
# on a failure the compiler's error in full.
build_preset() {
  local preset=$1 jobs=$2
  echo "== $preset: building (cmake --build --preset $preset -j $jobs)" >&2
  local log status
  log=$(mktemp "${TMPDIR:-/tmp}/gameshell-build.XXXXXX")
  set +e
  cmake --build --preset "$preset" -j "$jobs" 2>&1 | tee "$log" | show_progress steps "$preset: built "
  status=${PIPESTATUS[0]}
  set -e
  if ((status != 0)); then
    # Ninja prints each failed command and its output after "FAILED:"; the progress lines of
    # the steps that ran beside it are left out.
    if grep -q '^FAILED:' "$log"; then
      sed -n '/^FAILED:/,$p' "$log" | grep -Ev '^\[[0-9]+/[0-9]+\] ' >&2
    else
      cat "$log" >&2
    fi
    rm -f "$log"
    echo "== FAILED at: $preset: building (the compiler's output is above)" >&2
    exit 1
  fi
  rm -f "$log"
}
