# The tree is formatted as .clang-format says; the debug build, which the
# end-to-end stages use. The unit tests run once, in the sanitizer build of
# the next stage.
source "$RP_ROOT/scripts/lib.sh"

(cd "$RP_ROOT" && git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror) || {
  echo "Some files are not formatted: run clang-format -i on them."; exit 1; }
rp_build dev
