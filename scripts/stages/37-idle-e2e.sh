# The idle watcher (rainpond --idle) end to end: Xvfb with the XScreenSaver
# daemon, the watcher's own org.freedesktop.ScreenSaver, a stand-in for KDE's
# PowerDevil, headless sway 1.7 and headless GNOME mutter (each with a
# keyboard on the seat) and a small ext-idle-notify-v1 compositor, each group
# on its own session bus as an unprivileged user (tests/idle_e2e/run_idle.py).
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
rp_build dev || exit 1
rp_e2e_user || exit 1
RAINPOND_WAYLAND_USER=rainpond-e2e rp_ctest dev -L idle
