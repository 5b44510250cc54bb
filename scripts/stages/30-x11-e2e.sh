# The saver end to end on its own Xvfb: full screen, input,
# one saver at a time, previews, the desktop background, XScreenSaver's
# --root and the ordinary --window. Screenshots: build/dev/e2e-screens/.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_xvfb 640x480x24 x11-e2e || exit 1
display=$RP_XVFB_DISPLAY
RAINPOND_X11_DISPLAY=$display rp_ctest dev -L x11
