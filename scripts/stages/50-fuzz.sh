# libFuzzer targets (clang, ASan+UBSan): builds every fuzz/*_fuzz.cpp and
# gives each a short run on a copy of its seed corpus in fuzz/corpus/<name>,
# the targets side by side (RP_JOBS at a time).
# FUZZ_SECONDS sets the time per target (default 10).
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
seconds=${FUZZ_SECONDS:-10}
targets=()
for src in "$RP_ROOT"/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
log="$RP_ROOT/build/fuzz.log"
mkdir -p "$RP_ROOT/build"
cmake --preset fuzz >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset fuzz -j "$RP_JOBS" --target "${targets[@]}" >>"$log" 2>&1 || {
  grep -E 'error|Error|FAILED' -A5 "$log" | head -100; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# fuzz_one TARGET: one target's run on its corpus copy; the result is
# TARGET.ok or TARGET.failed beside its log.
fuzz_one() {
  local t=$1 corpus="$work/$1"
  mkdir -p "$corpus"
  if [ -d "$RP_ROOT/fuzz/corpus/$t" ]; then
    cp -r "$RP_ROOT/fuzz/corpus/$t/." "$corpus/"
  fi
  if "$RP_ROOT/build/fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$t-" "$corpus" >"$work/$t.log" 2>&1; then
    touch "$work/$t.ok"
  else
    touch "$work/$t.failed"
  fi
}
# The targets side by side, as many at a time as there are jobs.
running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$RP_JOBS" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
status=0
for t in "${targets[@]}"; do
  if [ -e "$work/$t.ok" ]; then
    echo "$t: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/$t.log" | tail -1)"
  else
    echo "$t: FAILED"
    tail -40 "$work/$t.log"
    for a in "$work/$t-"*; do
      [ -e "$a" ] && { echo "input that failed ($a):"; od -c "$a" | head -20; }
    done
    status=1
  fi
done
exit $status
