#!/usr/bin/env bash
# smoke_position.sh QUARVEL: where the window stands under a window manager (openbox). Where it
# fits, its frame is at the stored position, 243,134; on a screen of 1280 x 800 at a scale of 2
# (640 x 400 to the program), where the stored position would put its right-hand buttons off the
# screen, it is moved inside, frame and all.
set -euo pipefail

if [ -z "${QUARVEL_SMOKE_SCALED:-}" ]; then
  QUARVEL_SMOKE_SCALED=1 "$0" "$@"
  QUARVEL_SMOKE_SCALED=2 "$0" "$@"
  exit
fi

export QUARVEL_SMOKE_WM=openbox
if [ "$QUARVEL_SMOKE_SCALED" = 2 ]; then
  export QUARVEL_SMOKE_SCREEN=1280x800 QT_SCALE_FACTOR=2
fi
# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

# The frame's rectangle from the client area's and the frame's extents (left, right, top, bottom).
frame() {
  local extents x y w h
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
  [ -n "$extents" ] || return 1
  IFS=, read -r left right top bottom <<<"$extents"
  eval "$(xwininfo -id "$window" | sed -n 's/^  Absolute upper-left X: *\(-*[0-9]*\)$/x=\1/p;
    s/^  Absolute upper-left Y: *\(-*[0-9]*\)$/y=\1/p; s/^  Width: *\([0-9]*\)$/w=\1/p;
    s/^  Height: *\([0-9]*\)$/h=\1/p')"
  frame_x=$((x - left)) frame_y=$((y - top))
  frame_right=$((x + w + right)) frame_bottom=$((y + h + bottom))
}
read -r screen_w screen_h < <(xdpyinfo | sed -n 's/^  dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')

where() {
  echo "frame $frame_x,$frame_y to $frame_right,$frame_bottom on $screen_w x $screen_h"
}

# Why the frame does not stand where expected; nothing when it does.
misplaced() {
  if [ "$QUARVEL_SMOKE_SCALED" = 2 ]; then
    if ! { [ "$frame_x" -ge 0 ] && [ "$frame_y" -ge 0 ] && [ "$frame_right" -le "$screen_w" ] &&
      [ "$frame_bottom" -le "$screen_h" ]; }; then
      echo "the window does not fit the screen: $(where)"
    # Moved no more than it takes: the right edge at the screen's.
    elif [ "$frame_right" -lt $((screen_w - 2)) ]; then
      echo "the window moved further than it needed: $(where)"
    elif [ "$frame_y" != 268 ]; then
      echo "the window moved down or up though it fitted that way: $(where)"
    fi
  elif [ "$frame_x,$frame_y" != 243,134 ]; then
    echo "the window is not at its stored position: $(where)"
  fi
}

# The window is first mapped where the program asked and framed and moved by openbox after: on a
# loaded machine that takes a while, so the frame is looked at until it stands where expected, up
# to 30 s, and the last place seen is the one judged.
placed() {
  frame && [ -z "$(misplaced)" ]
}
wait_until 300 placed || true
frame || fail "openbox gave the window no frame"
reason=$(misplaced)
[ -z "$reason" ] || fail "$reason"
echo "smoke_position: passed (scale ${QT_SCALE_FACTOR:-1}: $(where))"
