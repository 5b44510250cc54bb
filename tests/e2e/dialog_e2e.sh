#!/usr/bin/env bash
# The settings dialog on a real X display (DISPLAY must be set; the stage
# 35-dialog-e2e starts an Xvfb for it): `rainpond` with /c, c, /c:5678 or no
# argument opens it, both pages are photographed, Cancel writes nothing, a
# slider moved and saved reaches the store and the reopened dialog shows it,
# stored pictures are listed and previewed (also ones 32768 pixels long), a
# typed interval is saved at the nearer end of its range, a stored background
# kind without a button saves as the default, a Save that cannot write
# shows why and keeps the dialog open, "Shuffle" and "Proportional, blurred
# edges" are saved and shown again, and a folder added through GTK's folder
# chooser is listed with a trailing "/", previewed and saved as its path.
# Usage: dialog_e2e.sh RAINPOND SCREENSHOT_DIR
set -euo pipefail
exe=$1
shots=$2
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set: skipped"; exit 77; }
for tool in xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
mkdir -p "$shots"
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
# GTK's file choosers keep what they opened in the recent list: here, not
# in the user's.
export XDG_DATA_HOME="$work/data"
store="$XDG_CONFIG_HOME/rainpond/settings.reg"
caption='^Settings  Ver4\.02$'

fail() { echo "FAILED: $*"; exit 1; }

# open_dialog [ARGS]: starts the dialog and sets W (window), WX, WY (its
# place on the screen).
open_dialog() {
  "$exe" "$@" >"$work/out.log" 2>&1 &
  pid=$!
  W=$(timeout 30 xdotool search --sync --onlyvisible --name "$caption" | head -1) ||
    fail "the dialog did not appear: $(cat "$work/out.log")"
  eval "$(xdotool getwindowgeometry --shell "$W")"
  WX=$X
  WY=$Y
  [ "$WIDTH" = 398 ] && [ "$HEIGHT" = 403 ] || fail "client area ${WIDTH}x${HEIGHT}, not 398x403"
  settle
}

# Waits until two screenshots in a row are the same (the window is drawn).
settle() {
  local prev="$work/settle-a.png" next="$work/settle-b.png"
  import -window root "$prev"
  for _ in $(seq 1 50); do
    sleep 0.1
    import -window root "$next"
    if compare -metric AE "$prev" "$next" null: 2>/dev/null; then return 0; fi
    mv "$next" "$prev"
  done
  fail "the screen did not settle"
}

# shot NAME: the dialog's client area as NAME.png in the work directory.
shot() {
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "398x403+$WX+$WY" +repage "$work/$1.png"
}

# region NAME X Y W H: a part of the last shot, window coordinates.
region() {
  convert "$work/$2.png" -crop "$5x$6+$3+$4" +repage "$work/$1.png"
}

click() {
  xdotool mousemove --window "$W" "$1" "$2" click 1
  settle
}

# Waits (up to 10 s) for the program to end and checks its exit code.
expect_exit() {
  local code=0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  wait "$pid" || code=$?
  pid=
  [ "$code" = "$1" ] || fail "exit code $code, expected $1: $(cat "$work/out.log")"
}

# The pointer off every control (no hover highlight, no hint).
away() {
  xdotool mousemove --window "$W" 394 200
  settle
}

value() { grep -i "^\"$1\"=" "$store" | cut -d= -f2- || true; }

# store_values NAME=VALUE...: the settings file with just these values in
# it (a VALUE other than dword:... is a string).
store_values() {
  local pair
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n' >"$store"
  for pair in "$@"; do
    case ${pair#*=} in
      dword:*) printf '"%s"=%s\n' "${pair%%=*}" "${pair#*=}" ;;
      *) printf '"%s"="%s"\n' "${pair%%=*}" "${pair#*=}" ;;
    esac
  done >>"$store"
}

# Where things are, in window coordinates (the layout is fixed).
save_x=271; save_y=380; cancel_x=353; cancel_y=380
pics_tab_x=197; pics_tab_y=18
stretch_x=212; stretch_y=241
fill_x=212; fill_y=261
shuffle_x=60; shuffle_y=261
add_folder_x=57; add_folder_y=58
preview_region="200 44 180 125"
dropnum_right_x=300; dropnum_y=50
dropnum_region="150 38 180 26"
first_picture_x=60; first_picture_y=84
monitors_tab_x=303; monitors_tab_y=18
each_x=90; each_y=85
monitors_circles="22 52 22 66"

# 1. First run: the first two pages, then Cancel.
open_dialog /c
shot general
cp "$work/general.png" "$shots/dialog-general.png"
region dropnum-default general $dropnum_region
click $pics_tab_x $pics_tab_y
shot pictures
cp "$work/pictures.png" "$shots/dialog-pictures.png"
compare -metric AE "$work/general.png" "$work/pictures.png" null: 2>/dev/null &&
  fail "the second page looks like the first"
click $cancel_x $cancel_y
expect_exit 0
[ -f "$store" ] || fail "the first run did not create the settings file"
[ -z "$(value DropNums)" ] || fail "Cancel wrote the settings: $(cat "$store")"
echo "first run: dialog shown, Cancel wrote nothing"

# 2. Move "drop num" to the many end and Save (no argument opens it too).
open_dialog
click $dropnum_right_x $dropnum_y
shot moved
region dropnum-moved moved $dropnum_region
compare -metric AE "$work/dropnum-default.png" "$work/dropnum-moved.png" null: 2>/dev/null &&
  fail "the click did not move the drop num slider"
click $save_x $save_y
expect_exit 0
drops=$(value DropNums)
[ -n "$drops" ] || fail "Save wrote no DropNums: $(cat "$store")"
drops=$((16#${drops#dword:}))
[ "$drops" -ge 150 ] && [ "$drops" -le 200 ] || fail "DropNums saved as $drops"
[ "$(value DropWeight)" = "dword:0000012c" ] || fail "DropWeight not saved as 300: $(cat "$store")"
echo "saved DropNums $drops"

# 3. Reopen: the slider stands where it was saved; Cancel leaves the file.
cp "$store" "$work/saved.reg"
open_dialog c
shot reopened
region dropnum-reopened reopened $dropnum_region
compare -metric AE "$work/dropnum-moved.png" "$work/dropnum-reopened.png" null: 2>/dev/null ||
  fail "the reopened dialog does not show the saved drop num"
click $cancel_x $cancel_y
expect_exit 0
cmp -s "$store" "$work/saved.reg" || fail "Cancel changed the settings file"
echo "reopened: the saved position is shown; Cancel left the file as it was"

# 4. Stored pictures: the list shows them; clicking one previews it.
convert -size 160x90 gradient:'#1060c0-#80e0a0' "$work/pond one.png"
convert -size 60x120 gradient:'#c04010-#f0e060' "$work/tall.png"
store_values BackType=dword:00000003 "BackPic=\\\"$work/pond one.png\\\";$work/tall.png" \
  RandomPlay=dword:00000001 BackInterval=dword:00000012
open_dialog /c:5678
click $pics_tab_x $pics_tab_y
shot pictures-empty-preview
click $first_picture_x $first_picture_y
shot pictures-preview
cp "$work/pictures-preview.png" "$shots/dialog-pictures-preview.png"
region preview-before pictures-empty-preview $preview_region
region preview-after pictures-preview $preview_region
compare -metric AE "$work/preview-before.png" "$work/preview-after.png" null: 2>/dev/null &&
  fail "clicking a listed picture did not preview it"
# "Stretch" fills the preview; "Proportional" keeps the 16:9 band.
click $stretch_x $stretch_y
shot pictures-stretched
region preview-stretched pictures-stretched $preview_region
compare -metric AE "$work/preview-after.png" "$work/preview-stretched.png" null: 2>/dev/null &&
  fail "Stretch did not change the preview"
click $cancel_x $cancel_y
expect_exit 0
echo "stored pictures: listed and previewed"

# 5. Pictures with the longest side the decoders accept (32768 pixels, more
# than a cairo surface holds): each is previewed reduced to the preview's
# size, and the dialog lives on to be cancelled.
python3 - "$work" <<'PY'
import struct, sys, zlib
def png(path, w, h):
    rows = b''.join(b'\0' + bytes(((x if w > 1 else y) * 7) & 255 for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
png(sys.argv[1] + '/wide.png', 32768, 1)
png(sys.argv[1] + '/high.png', 1, 32768)
PY
store_values BackType=dword:00000003 "BackPic=$work/wide.png;$work/high.png" \
  BackStretch=dword:00000001
open_dialog /c
click $pics_tab_x $pics_tab_y
shot long-empty
click $first_picture_x $first_picture_y
kill -0 "$pid" 2>/dev/null || fail "the dialog died previewing a 32768 x 1 picture: $(cat "$work/out.log")"
shot long-wide
xdotool key Down
settle
kill -0 "$pid" 2>/dev/null || fail "the dialog died previewing a 1 x 32768 picture: $(cat "$work/out.log")"
shot long-high
cp "$work/long-high.png" "$shots/dialog-long-picture.png"
region long-empty-preview long-empty $preview_region
region long-wide-preview long-wide $preview_region
region long-high-preview long-high $preview_region
compare -metric AE "$work/long-empty-preview.png" "$work/long-wide-preview.png" null: 2>/dev/null &&
  fail "the 32768 x 1 picture was not previewed"
compare -metric AE "$work/long-wide-preview.png" "$work/long-high-preview.png" null: 2>/dev/null &&
  fail "the 1 x 32768 picture was not previewed"
click $cancel_x $cancel_y
expect_exit 0
echo "32768-pixel pictures: previewed, the dialog lived on"

# 6. The interval typed into its box: a number to the nearer end of 5..30,
# an empty box as the value it showed (the stored 12; GTK itself would make
# it 5).
interval_x=25; interval_y=300
for case in "100 30" "0 5" "- 12"; do
  typed=${case% *} want=${case#* }
  store_values BackInterval=dword:0000000c
  open_dialog /c
  click $pics_tab_x $pics_tab_y
  xdotool mousemove --window "$W" $interval_x $interval_y click --repeat 3 1
  xdotool key BackSpace
  [ "$typed" = - ] || xdotool type "$typed"
  click $save_x $save_y
  expect_exit 0
  got=$(value BackInterval)
  got=$((16#${got#dword:}))
  [ "$got" = "$want" ] || fail "interval typed as '${typed#-}' saved as $got, not $want"
done
echo "interval: typed values taken to the nearer end, an empty box keeps what it showed"

# 7. A stored background kind the dialog has no button for: "default
# background" keeps the check the form gives it, and Save stores 1 even with
# pictures listed.
store_values BackType=dword:00000007 "BackPic=$work/tall.png"
open_dialog /c
click $save_x $save_y
expect_exit 0
[ "$(value BackType)" = "dword:00000001" ] ||
  fail "an unknown background kind saved as $(value BackType), not 1: $(cat "$store")"
echo "unknown background kind: default background stays checked, saved as 1"

# 8. The page "Monitors": "A pond on each monitor" chosen and saved; the
# reopened dialog shows it (photographed).
rm -f "$store"
open_dialog /c
click $monitors_tab_x $monitors_tab_y
shot monitors-span
click $each_x $each_y
# The pointer away from the buttons, where it rests in the reopened one.
xdotool mousemove --window "$W" $monitors_tab_x $monitors_tab_y
settle
shot monitors
cp "$work/monitors.png" "$shots/dialog-monitors.png"
compare -metric AE "$work/monitors-span.png" "$work/monitors.png" null: 2>/dev/null &&
  fail "the click did not choose \"A pond on each monitor\""
click $save_x $save_y
expect_exit 0
[ "$(value MonitorMode)" = "dword:00000001" ] ||
  fail "the monitors' choice saved as '$(value MonitorMode)', not 1: $(cat "$store")"
open_dialog /c
click $monitors_tab_x $monitors_tab_y
shot monitors-reopened
# The three buttons' circles only (the pointer and the focus differ).
region monitors-circles monitors $monitors_circles
region monitors-circles-reopened monitors-reopened $monitors_circles
compare -metric AE "$work/monitors-circles.png" "$work/monitors-circles-reopened.png" null: \
  2>/dev/null ||
  fail "the reopened dialog does not show \"A pond on each monitor\""
click $cancel_x $cancel_y
expect_exit 0
echo "monitors: a pond on each saved as 1 and shown again"

# 9. A Save that cannot write: the reason in a message box, the dialog stays.
open_dialog /c
rm -f "$store"
mkdir "$store"
click $save_x $save_y
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Rainpond$' | head -1) ||
  fail "no message box after a failed Save"
settle
import -window root "$work/root.png"
cp "$work/root.png" "$shots/dialog-save-failed.png"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $((WIDTH / 2)) $((HEIGHT - 16)) click 1
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Rainpond$' >/dev/null 2>&1 || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "the dialog closed after a failed Save"
xdotool search --onlyvisible --name "$caption" >/dev/null || fail "the dialog is gone"
click $cancel_x $cancel_y
expect_exit 0
[ -d "$store" ] || fail "the failed Save replaced what was there"
echo "failed Save: reported, dialog stayed open"

# 10. "Shuffle" and "Proportional, blurred edges": saved with RandomPlay on
# (an older version then plays at random); reopened, they are checked, and
# a Save without a change keeps them.
rm -rf "$store"
store_values RandomPlay=dword:00000000
open_dialog /c
click $pics_tab_x $pics_tab_y
click $shuffle_x $shuffle_y
click $fill_x $fill_y
away
shot shuffle-fill
cp "$work/shuffle-fill.png" "$shots/dialog-shuffle-fill.png"
click $save_x $save_y
expect_exit 0
for want in RandomPlay=dword:00000001 ShufflePlay=dword:00000001 BackFill=dword:00000001 \
  BackStretch=dword:00000000; do
  [ "$(value "${want%%=*}")" = "${want#*=}" ] || fail "Save did not write $want: $(cat "$store")"
done
open_dialog /c
click $pics_tab_x $pics_tab_y
away
shot shuffle-fill-reopened
region choices-saved shuffle-fill 0 180 398 110
region choices-reopened shuffle-fill-reopened 0 180 398 110
compare -metric AE "$work/choices-saved.png" "$work/choices-reopened.png" null: 2>/dev/null ||
  fail "the reopened dialog does not show Shuffle and the blurred fit"
click $save_x $save_y
expect_exit 0
[ "$(value ShufflePlay)" = dword:00000001 ] && [ "$(value BackFill)" = dword:00000001 ] ||
  fail "a Save without a change lost Shuffle or the blurred fit: $(cat "$store")"
echo "Shuffle and the blurred fit: saved (RandomPlay on), shown again, kept"

# 11. A folder through GTK's own folder chooser: its path typed in the
# location (Ctrl+L), the completion it offers dropped, Enter. The list shows it as a folder, its first picture (in a subfolder)
# is previewed, and Save stores the folder's path as it is.
mkdir -p "$work/library/2019/summer"
convert -size 160x90 gradient:'#1060c0-#80e0a0' "$work/library/2019/summer/lake.png"
store_values BackType=dword:00000003
open_dialog /c
click $pics_tab_x $pics_tab_y
shot folder-before
xdotool mousemove --window "$W" $add_folder_x $add_folder_y click 1
chooser=$(timeout 10 xdotool search --sync --onlyvisible --name '^Select a folder of background pictures$' |
  head -1) || fail "the add-folder button opened no folder chooser"
settle
xdotool key --window "$chooser" ctrl+l 2>/dev/null
settle
xdotool key ctrl+a 2>/dev/null
# The first "/" reopens the location: what follows it at once is lost.
xdotool type /
settle
# The rest at once: typed slowly, it races the location's completion.
xdotool type --delay 0 "${work#/}/library" 2>/dev/null
settle
xdotool key Delete 2>/dev/null
settle
xdotool key Return 2>/dev/null
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Select a folder of background pictures$' >/dev/null 2>&1 || break
  sleep 0.1
done
if xdotool search --onlyvisible --name '^Select a folder of background pictures$' >/dev/null 2>&1; then
  import -window root "$shots/dialog-folder-chooser.png"
  fail "the folder chooser did not close"
fi
away
shot folder-added
cp "$work/folder-added.png" "$shots/dialog-folder-added.png"
region folder-preview-before folder-before $preview_region
region folder-preview-after folder-added $preview_region
compare -metric AE "$work/folder-preview-before.png" "$work/folder-preview-after.png" null: 2>/dev/null &&
  fail "the added folder's first picture was not previewed"
click $save_x $save_y
expect_exit 0
[ "$(value BackPic)" = "\"$work/library\"" ] ||
  fail "the folder was saved as $(value BackPic), not $work/library"
echo "folder: chosen in GTK's folder chooser, previewed, saved as its path"
