# Debug build, unit tests.
source "$RP_ROOT/scripts/lib.sh"

rp_build dev && rp_ctest dev -LE 'slow|e2e'
