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
RAINPOND_WAYLAND_USER=rainpond-e2e rp_ctest dev -L wayland || status=1
# The portal groups run as the unprivileged user, which must read their
# scripts and bus configuration and run the program: a checkout in a folder
# of mode 700 (mktemp -d) keeps them from it, so they run from a copy.
copy=$(mktemp -d /tmp/rp-portal-stage.XXXXXX) || exit 1
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/tests/portal_e2e" "$copy/tests/support" "$copy/bin"
cp "$RP_ROOT"/tests/portal_e2e/* "$copy/tests/portal_e2e/"
cp "$RP_ROOT"/tests/support/*.py "$copy/tests/support/"
cp "$RP_ROOT/build/dev/saver/rainpond" "$copy/bin/"
chmod -R a+rX "$copy"
for g in saver dialog; do
  if (cd /tmp && RAINPOND_WAYLAND_USER=rainpond-e2e timeout 120 /usr/bin/python3 \
        "$copy/tests/portal_e2e/run_portal.py" --exe "$copy/bin/rainpond" "$g"); then
    echo "ok: portal_e2e.$g"
  else
    echo "FAILED: portal_e2e.$g"; status=1
  fi
done
exit "${status:-0}"

