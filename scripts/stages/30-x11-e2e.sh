# The saver end to end on its own Xvfb (display :91): full screen, input,
# one saver at a time, previews, the desktop background, XScreenSaver's
# --root and the ordinary --window. Screenshots: build/dev/e2e-screens/.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
display=:91
rp_build dev || exit 1
rp_xvfb "$display" 640x480x24 x11-e2e || exit 1
RAINPOND_X11_DISPLAY=$display rp_ctest dev -L x11
