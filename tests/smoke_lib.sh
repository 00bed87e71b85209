# Shared by the end-to-end scripts, which take the program's path as their one argument. Runs the
# sourcing script again inside xvfb-run, starts the program on that server and gives helpers.

if [ $# -ne 1 ]; then
  echo "usage: $0 QUARVEL" >&2
  exit 2
fi
program=$(realpath "$1")

if [ -z "${QUARVEL_SMOKE_IN_XVFB:-}" ]; then
  exec env QUARVEL_SMOKE_IN_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

# A Spanish keyboard has "ñ" on a key of its own. On the server's default layout xdotool would
# have to remap a spare key for it just while typing it, and under load the program can read that
# key after the mapping is undone, which types another character.
setxkbmap -layout es

work=$(mktemp -d)
QT_QPA_PLATFORM=xcb "$program" 2>"$work/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Waits for a visible window whose title is exactly $1 and prints its id.
find_window() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) || true
  [ -n "$id" ] || fail "no window titled \"$1\""
  echo "$id"
}

# Waits until no visible window is titled exactly $1.
wait_gone() {
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null || return 0
    sleep 0.2
  done
  fail "the window \"$1\" did not close"
}

window=$(find_window 'Quarvel 1\.0')
# Without a window manager nobody gives the window the keyboard; do it as one would.
xdotool windowfocus --sync "$window"
