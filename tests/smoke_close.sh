#!/usr/bin/env bash
# smoke_close.sh QUARVEL: under a window manager (openbox), the window manager's close of the
# main window while a 512 MiB Encrypt runs: wmctrl asks openbox to close it (_NET_CLOSE_WINDOW),
# and openbox sends the window WM_DELETE_WINDOW, as its close button and Alt+F4 do. The program
# cancels the command, undoes what it rewrote and ends by itself, with exit status 0, no box, the
# file's bytes as before and no record left.
set -euo pipefail

export QUARVEL_SMOKE_WM=openbox
# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

start_large_encrypt
find_window 'Encriptando grande\.bin' >/dev/null
wmctrl -i -c "$window"
# The close reaches the program while the work's writes are held; the work notices the cancel
# between two writes and undoes what it wrote, while it still runs.
advance_writes_until undoing || fail "the work did not start undoing after the close"
release_writes

wait_until 600 ended "$pid" ||
  fail "the program did not end after the window manager's close: $(wmctrl -l)"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$work/stderr")"

[ "$(sha1sum <"$file")" = "$before" ] || fail "the file was left changed"
if [ -d "$XDG_DATA_HOME/quarvel/rewrites" ] && [ -n "$(ls -A "$XDG_DATA_HOME/quarvel/rewrites")" ]; then
  fail "a rewrite record was left behind: $(ls -A "$XDG_DATA_HOME/quarvel/rewrites")"
fi
echo "smoke_close: passed"
