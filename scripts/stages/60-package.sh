# The Debian package: builds it (scripts/package deb), checks its contents,
# lintian, the desktop entry and the AppStream data, then installs it on
# this machine with apt-get, runs the installed hack the way XScreenSaver
# does on its own Xvfb, reads its manual page, purges it and
# checks nothing of it is left. Screenshots: build/package-shots/.
source "$RP_ROOT/scripts/lib.sh"
set -uo pipefail
fail=0
bad() { echo "FAILED: $*"; fail=1; }
ok() { echo "ok: $*"; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

cd "$RP_ROOT" || exit 1
deb=$(scripts/package deb | tail -1) || exit 1
[ -f "$deb" ] || { echo "FAILED: no package"; exit 1; }
ok "built $(basename "$deb")"

# Contents: the hack where XScreenSaver looks, the link for direct use, and
# the files that make it a native program.
listing=$(dpkg-deb -c "$deb" | awk '{$1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print}')
missing=0
for path in ./usr/libexec/xscreensaver/rainpond "./usr/bin/rainpond -> ../libexec/xscreensaver/rainpond" \
            ./usr/share/xscreensaver/config/rainpond.xml ./usr/share/man/man6/rainpond.6.gz \
            ./usr/share/applications/rainpond.desktop ./usr/share/metainfo/invalid.rainpond.Rainpond.metainfo.xml \
            ./usr/share/doc/rainpond/copyright ./usr/share/doc/rainpond/changelog.gz \
            ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/rainpond.png; do
  grep -qxF "$path" <<<"$listing" || { echo "  missing: $path"; missing=1; }
done
[ $missing -eq 0 ] && ok "the package holds the hack, its link, XML, manual, desktop entry, metainfo, icons and docs" \
  || bad "files missing from the package"
version=$(dpkg-deb -f "$deb" Version)
want=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ "$version" = "$want" ] && ok "package version $version is the project's" || bad "package version $version, project $want"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libx11-6' <<<"$depends" && grep -q 'libc6 (>=' <<<"$depends" && ok "Depends (dpkg-shlibdeps): $depends" \
  || bad "Depends: $depends"

# lintian: errors and warnings fail; informational tags are shown.
tags=$(lintian --display-info "$deb" 2>/dev/null)
[ -n "$tags" ] && sed 's/^/  /' <<<"$tags"
if grep -qE '^[EW]:' <<<"$tags"; then bad "lintian has errors or warnings"; else ok "lintian: no errors or warnings"; fi

scratch=$(mktemp -d /tmp/rp-package.XXXXXX)
dpkg-deb -x "$deb" "$scratch/x"
if out=$(desktop-file-validate "$scratch/x/usr/share/applications/rainpond.desktop" 2>&1) && [ -z "$out" ]; then
  ok "desktop-file-validate"
else
  bad "desktop-file-validate: $out"
fi
if out=$(appstreamcli validate --no-net "$scratch/x/usr/share/metainfo/invalid.rainpond.Rainpond.metainfo.xml" 2>&1); then
  ok "appstreamcli validate: $(tail -1 <<<"$out")"
else
  bad "appstreamcli validate: $out"
fi

# Install on the machine. A Rainpond installed by its owner stays as it is.
if dpkg-query -W -f='${db:Status-Status}' rainpond 2>/dev/null | grep -qv '^not-installed$'; then
  echo "note: rainpond is installed on this machine already; the install checks are left out"
  rm -rf "$scratch"
  exit $fail
fi
# What the package will own, and which of its folders exist already.
mapfile -t owned < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||; s|/$||' | grep -v '^$')
existing=()
for p in "${owned[@]}"; do [ -e "$p" ] || [ -L "$p" ] && existing+=("$p"); done
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }
purge() { apt_get purge rainpond >"$RP_ROOT/build/package-purge.log" 2>&1; }
# The display for the runs below comes first: once the package is in, every
# way out of this stage purges it.
rp_xvfb 640x480x24 package || { rm -rf "$scratch"; exit 1; }
display=$RP_XVFB_DISPLAY
trap 'purge; rm -rf "$scratch"; kill "$RP_XVFB_PID" 2>/dev/null; wait "$RP_XVFB_PID" 2>/dev/null' EXIT
if (cd "$(dirname "$deb")" && apt_get install --no-install-recommends "./$(basename "$deb")") \
     >"$RP_ROOT/build/package-install.log" 2>&1; then
  ok "apt-get install ./$(basename "$deb")"
else
  tail -20 "$RP_ROOT/build/package-install.log"; bad "apt-get install"; exit 1
fi

[ "$(command -v rainpond)" = /usr/bin/rainpond ] && /usr/bin/rainpond --help | grep -q '^Usage: rainpond' \
  && ok "/usr/bin/rainpond --help" || bad "/usr/bin/rainpond --help"

# The manual page: found by man, rendered without warnings, and naming
# every option of --help.
page=$(man -w 6 rainpond 2>/dev/null)
[ "$page" = /usr/share/man/man6/rainpond.6.gz ] && ok "man -w 6 rainpond: $page" || bad "man -w 6 rainpond: ${page:-nothing}"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man6/rainpond.6.gz 2>/dev/null)
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man6/rainpond.6.gz 2>&1 >/dev/null)
unnamed=""
for opt in $(/usr/bin/rainpond --help | grep -oE -- '--[a-z][a-z-]*|(^|[ ,])/[a-z]\b' | sort -u); do
  grep -qF -- "$opt" <<<"$rendered" || unnamed+=" $opt"
done
for section in NAME SYNOPSIS OPTIONS SETTINGS FILES ENVIRONMENT "EXIT STATUS"; do
  grep -qx "$section" <<<"$rendered" || unnamed+=" [$section]"
done
if [ -z "$warnings" ] && [ -z "$unnamed" ] && grep -q 'XSCREENSAVER_WINDOW' <<<"$rendered"; then
  ok "man -l renders rainpond.6 ($(wc -l <<<"$rendered") lines, every option and section)"
else
  bad "man -l rainpond.6: warnings: ${warnings:-none}; missing:${unnamed:- none}"
fi

# XScreenSaver's way: its hack folder first in PATH, the command of the
# programs line, $XSCREENSAVER_WINDOW, SIGTERM. Settings and HOME in the
# scratch folder, so the user's own stay untouched.
if env DISPLAY="$display" HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" \
     PATH="/usr/libexec/xscreensaver:/usr/bin:/bin" ALSOFT_DRIVERS=null \
     /usr/bin/python3 tests/package/xscreensaver_run.py "rainpond --root" "$RP_ROOT/build/package-shots" 2>/dev/null; then
  ok "the installed hack runs as XScreenSaver runs it"
else
  bad "the installed hack under XScreenSaver's conventions"
fi

# The menu entry "Rainpond settings" opens the settings dialog.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/rainpond.desktop)
env DISPLAY="$display" HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" PATH="/usr/bin:/bin" ALSOFT_DRIVERS=null \
  sh -c "exec $exec_line" >/dev/null 2>&1 &
dialog_pid=$!
found=""
for _ in $(seq 100); do
  found=$(DISPLAY=$display xdotool search --name '^Settings  Ver4\.02$' 2>/dev/null | head -1)
  [ -n "$found" ] && break
  sleep 0.1
done
[ -n "$found" ] && ok "the desktop entry (Exec=$exec_line) opens the settings dialog" \
  || bad "the desktop entry (Exec=$exec_line): no settings dialog"
kill "$dialog_pid" 2>/dev/null; wait "$dialog_pid" 2>/dev/null

# Purge: the package is gone, with every file and folder it brought.
if purge; then ok "apt-get purge rainpond"; else tail -20 "$RP_ROOT/build/package-purge.log"; bad "apt-get purge"; fi
status=$(dpkg-query -W -f='${db:Status-Status}' rainpond 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] && ok "dpkg knows rainpond no more" || bad "after purge dpkg says: $status"
left=()
for p in "${owned[@]}"; do
  [ -e "$p" ] || [ -L "$p" ] || continue
  printf '%s\n' "${existing[@]}" | grep -qxF "$p" || left+=("$p")
done
[ ${#left[@]} -eq 0 ] && ok "nothing of the package is left" || bad "left after purge: ${left[*]}"
exit $fail
