#!/usr/bin/env bash
# smoke_window.sh QUARVEL: starts the real program on a virtual X server and works it as a user
# would, with xdotool: typing, accelerator keys, the Clear button and the open-file dialog.
# There is no way to read a field from outside, so the script compares pictures of the fields:
# a field that shows the same pixels as before holds the same text.
set -euo pipefail

# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

chosen="$work/chosen.bin"
printf 'some content' >"$chosen"

# Position and size of the client area, and a size the user cannot change.
info=$(xwininfo -id "$window")
grep -q 'Absolute upper-left X:  243$' <<<"$info" || fail "window not at left 243: $info"
grep -q 'Absolute upper-left Y:  134$' <<<"$info" || fail "window not at top 134: $info"
grep -q 'Width: 451$' <<<"$info" || fail "window not 451 wide: $info"
grep -q 'Height: 168$' <<<"$info" || fail "window not 168 high: $info"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q 'minimum size: 451 by 168' <<<"$hints" || fail "no fixed minimum size: $hints"
grep -q 'maximum size: 451 by 168' <<<"$hints" || fail "no fixed maximum size: $hints"

# Takes a picture of the window named $1 with the focus on the radio group (Alt+6), so that no
# text cursor blinks in a field, and the mouse off the flat buttons.
snap() {
  xdotool key alt+6
  xdotool mousemove --window "$window" 150 75
  sleep 0.5
  import -window "$window" "$work/$1.png"
}

# Number of pixels in which field $3 differs between pictures $1 and $2.
declare -A fields=([Edit1]=282x21+71+12 [Edit2]=282x21+71+42 [Edit3]=282x21+71+88)
differ() {
  convert "$work/$1.png" -crop "${fields[$3]}" +repage "$work/a.png"
  convert "$work/$2.png" -crop "${fields[$3]}" +repage "$work/b.png"
  compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}
expect_same() {
  [ "$(differ "$1" "$2" "$3")" = 0 ] || fail "$3 differs between $1 and $2"
}
expect_changed() {
  [ "$(differ "$1" "$2" "$3")" != 0 ] || fail "$3 did not change between $1 and $2"
}

# The focus starts in the file field.
xdotool type --delay 20 "$chosen"
snap typed

# Clear, with the mouse.
xdotool mousemove --window "$window" 316 144 click 1
snap empty
expect_changed typed empty Edit1
expect_same typed empty Edit2

# Alt+C goes to the password field, which shows a mask.
xdotool key alt+c
xdotool type --delay 20 'secreto'
snap password
expect_same empty password Edit1
expect_changed empty password Edit2

# Alt with a letter that no control owns types nothing into the password.
xdotool key alt+c
xdotool key alt+r alt+z
snap slipped
expect_same password slipped Edit2

# Alt+Shift+C acts as Alt+C: from the file field to the password, typing no capital C.
xdotool mousemove --window "$window" 200 22 click 1
xdotool key alt+shift+c
xdotool type --delay 20 'x'
snap shifted
expect_same password shifted Edit1
expect_changed password shifted Edit2

xdotool mousemove --window "$window" 316 144 click 1
snap cleared
for field in Edit1 Edit2 Edit3; do expect_same empty cleared "$field"; done

# Alt+B: the open-file dialog. Confirming a file puts its full path, exactly as typed above,
# into the file field.
xdotool key alt+b
dialog=$(find_window 'Open')
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "$chosen"
xdotool key Return
wait_gone Open
xdotool windowfocus --sync "$window"
snap browsed
expect_same typed browsed Edit1
expect_same empty browsed Edit2

# On the radio group a plain "c" acts as Alt+C.
xdotool key c
xdotool type --delay 20 'x'
snap plain
expect_same browsed plain Edit1
expect_changed empty plain Edit2

kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_window: passed"
