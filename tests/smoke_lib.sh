# Shared by the end-to-end scripts, which take the program's path as their one argument. Runs the
# sourcing script again inside xvfb-run, starts the program on that server and gives helpers.

if [ $# -ne 1 ]; then
  echo "usage: $0 QUARVEL" >&2
  exit 2
fi
program=$(realpath "$1")

# Runs "$@" every tenth of a second until it succeeds, at most $1 times; fails if it never did.
wait_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Succeeds once the process $1 has ended.
ended() {
  ! kill -0 "$1" 2>/dev/null
}

# A server of the script's own. Xvfb picks a free display and names it on the descriptor given by
# -displayfd, so end-to-end tests that ctest runs side by side never share a server (xvfb-run -a
# can hand two of them the same display). -noreset: otherwise the server starts afresh whenever
# its last client leaves (the program killed, a wmctrl that looked before openbox came), and a
# client that connects meanwhile loses its connection.
if [ -z "${QUARVEL_SMOKE_IN_XVFB:-}" ]; then
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${QUARVEL_SMOKE_SCREEN:-1024x768}x24" -nolisten tcp -noreset 3>"$displayfile" 2>/dev/null &
  server=$!
  # Up to a minute, as long as the server runs: with every core busy it has taken over 10 s.
  server_answered() { [ -s "$displayfile" ] || ended "$server"; }
  wait_until 600 server_answered || true
  display=$(tr -d '\n' <"$displayfile")
  rm -f "$displayfile"
  if [ -z "$display" ]; then
    kill "$server" 2>/dev/null || true
    echo "$(basename "$0"): Xvfb did not start" >&2
    exit 1
  fi
  status=0
  DISPLAY=":$display" QUARVEL_SMOKE_IN_XVFB=1 "$0" "$@" || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  exit "$status"
fi

work=$(mktemp -d)
# The program's data, its rewrite records among them, stay in the test's folder.
export XDG_DATA_HOME="$work/data"

# QUARVEL_SMOKE_WM=openbox: a window manager on the server first, for what only one gives (its
# close, its frames, its focus). It answers wmctrl once it manages the screen.
wm=
if [ -n "${QUARVEL_SMOKE_WM:-}" ]; then
  "$QUARVEL_SMOKE_WM" >"$work/wm.log" 2>&1 &
  wm=$!
  # Up to a minute, as long as it runs, as for the server.
  wm_answered() { wmctrl -m >/dev/null 2>&1 || ended "$wm"; }
  wait_until 600 wm_answered || true
  wmctrl -m >/dev/null 2>&1 || { echo "$(basename "$0"): $QUARVEL_SMOKE_WM did not start" >&2; exit 1; }
fi

# A sanitized program that ends by itself reports leaks at its exit: only the libraries' own.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# QUARVEL_SMOKE_HOLD_WRITES=the hold_writes fake (ctest gives it to the scripts that need it):
# preloaded, it holds the program's writes to the large file of start_large_encrypt while the
# gate file exists (allow_writes, release_writes), so that the work runs until the script has
# looked at it, however fast the machine. A sanitized program's ASan runtime must come first
# among the preloaded libraries, or it refuses to start.
hold_gate="$work/hold-gate"
preload=
if [ -n "${QUARVEL_SMOKE_HOLD_WRITES:-}" ]; then
  asan=$(ldd "$program" | grep -o '/[^ ]*libasan\.so[^ ]*' | head -n 1 || true)
  preload="${asan:+$asan:}$QUARVEL_SMOKE_HOLD_WRITES"
fi
LD_PRELOAD="$preload" QUARVEL_HOLD_PATH="$work/grande.bin" QUARVEL_HOLD_GATE="$hold_gate" \
  QT_QPA_PLATFORM=xcb "$program" 2>"$work/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; [ -z "$wm" ] || kill "$wm" 2>/dev/null || true; rm -rf "$work"' EXIT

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

# Whether no visible window is titled exactly $1, and the wait until none is.
window_gone() {
  ! xdotool search --onlyvisible --name "^$1\$" >/dev/null
}
wait_gone() {
  wait_until 600 window_gone "$1" || fail "the window \"$1\" did not close"
}

# Waits for a visible window titled exactly $1 other than the main window and prints its id: the
# window's own dialogs and questions carry its title.
find_dialog() {
  local id=
  other_window() {
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "$window" | head -n 1)
    [ -n "$id" ]
  }
  wait_until 300 other_window "$1" || fail "no dialog titled \"$1\" beside the window"
  echo "$id"
}

# Answers the confirmation that Encrypt asks of a new password: $1 pasted there (xdotool types
# "ñ" only by remapping a key for a moment), then Enter.
confirm_password() {
  local dialog
  dialog=$(find_dialog 'Quarvel 1\.0')
  xdotool windowfocus --sync "$dialog"
  printf '%s' "$1" | xclip -selection clipboard -i 2>/dev/null
  xdotool key ctrl+v
  xdotool key Return
}

# A file of QUARVEL_SMOKE_MIB MiB (512 by default) of random bytes in $file, its SHA-1 in
# $before, and Encrypt started on it with the password "clave", confirmed, its writes to the file
# held until the script allows them: the work is still running when the script looks at it.
start_large_encrypt() {
  [ -n "$preload" ] || fail "QUARVEL_SMOKE_HOLD_WRITES names no hold_writes library"
  file="$work/grande.bin"
  head -c $((${QUARVEL_SMOKE_MIB:-512} * 1024 * 1024)) /dev/urandom >"$file"
  before=$(sha1sum <"$file")
  echo 0 >"$hold_gate"
  xdotool type --delay 20 "$file"
  xdotool key alt+c
  xdotool type --delay 20 'clave'
  xdotool key alt+e
  confirm_password clave
}

# Lets the held writes go on until $1 MiB of them are written, then holds them again.
allowed_mib=0
allow_writes() {
  allowed_mib=$1
  echo $((allowed_mib * 1024 * 1024)) >"$hold_gate.new"
  mv "$hold_gate.new" "$hold_gate"
}

# Lets the held writes go on a window (4 MiB) further every tenth of a second until "$@" succeeds:
# for what the work does only between writes, as noticing a cancel. Fails if it never did.
advance_writes_until() {
  for _ in $(seq 600); do
    "$@" && return 0
    allow_writes $((allowed_mib + 4))
    sleep 0.1
  done
  return 1
}

# Whether the cancelled work is undoing what it wrote: its dialog's caption says so.
undoing() {
  xdotool search --onlyvisible --name '^Deshaciendo los cambios en grande\.bin$' >/dev/null
}

# Lets every write go through from now on.
release_writes() {
  rm -f "$hold_gate"
}

window=$(find_window 'Quarvel 1\.0')
# Without a window manager nobody gives the window the keyboard; do it as one would.
xdotool windowfocus --sync "$window"
