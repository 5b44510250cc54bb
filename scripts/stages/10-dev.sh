# The tree is formatted as .clang-format says; debug build, unit tests.
source "$RP_ROOT/scripts/lib.sh"

(cd "$RP_ROOT" && git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror) || {
  echo "Some files are not formatted: run clang-format -i on them."; exit 1; }
rp_build dev && rp_ctest dev -LE 'slow|e2e'
