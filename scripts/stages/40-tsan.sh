# ThreadSanitizer: the tests labelled `tsan` (the background loader's stress
# test, the thread components). Only the programs those tests run are built.
source "$RP_ROOT/scripts/lib.sh"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
log="$RP_ROOT/build/tsan.log"
mkdir -p "$RP_ROOT/build"
cmake --preset tsan >"$log" 2>&1 || { cat "$log"; exit 1; }
# The programs of the tsan-labelled tests, read from the generated CTest
# files (before anything is built, CTest itself cannot name them).
mapfile -t targets < <(python3 - "$RP_ROOT/build/tsan" <<'PY'
import os, re, sys
paths, labelled = {}, set()
for root, _, files in os.walk(sys.argv[1]):
    if "CTestTestfile.cmake" not in files:
        continue
    text = open(os.path.join(root, "CTestTestfile.cmake")).read()
    for name, exe in re.findall(r'add_test\(\[=\[(.*?)\]=\] "([^"]+)"', text):
        paths[name] = os.path.basename(exe)
    for name, props in re.findall(r'set_tests_properties\(\[=\[(.*?)\]=\] PROPERTIES(.*)\)', text):
        m = re.search(r'LABELS "([^"]*)"', props)
        if m and "tsan" in m.group(1).split(";"):
            labelled.add(name)
for exe in sorted({paths[n] for n in labelled if n in paths}):
    print(exe)
PY
)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no tests labelled tsan"
  exit 1
fi
cmake --build --preset tsan -j "$RP_JOBS" --target "${targets[@]}" >>"$log" 2>&1 || {
  grep -E 'error|Error|FAILED' -A5 "$log" | head -100; exit 1; }
rp_ctest tsan -L tsan
