# The saver end to end on headless sway (software rendering, no input
# devices): every case starts its own sway as an unprivileged user (sway
# refuses root) and drives the program with a virtual keyboard, on the seat
# before the saver connects, and a virtual pointer.
# Screenshots (PPM): build/dev/wayland-screens/. Also the desktop copy
# through a stand-in desktop portal, with the saver and the settings dialog
# on headless mutter, which offers no screen copy (tests/portal_e2e).
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_e2e_user || exit 1
RAINPOND_WAYLAND_USER=rainpond-e2e rp_ctest dev -L 'wayland|portal'
