# The settings dialog end to end on its own Xvfb: opened by
# `rainpond /c`, photographed, Cancel and Save checked. Screenshots:
# build/dev/screenshots/dialog-*.png.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_xvfb 1024x768x24 dialog || exit 1
display=$RP_XVFB_DISPLAY
DISPLAY=$display rp_ctest dev -L e2e -R '^dialog_e2e$'
