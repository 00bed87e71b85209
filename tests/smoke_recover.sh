#!/usr/bin/env bash
# smoke_recover.sh QUARVEL: the program is killed (SIGKILL) while it encrypts a 512 MiB file.
# Started again with the file as its argument, it names the half-encrypted file once at start-up;
# Decrypt with the same password then undoes the part done, and the bytes equal the original's.
set -euo pipefail

# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

start_large_encrypt
find_window 'Encriptando grande\.bin' >/dev/null
# Two windows of the file are rewritten; the work then waits at its next write until the kill.
allow_writes 8
# The kill comes once the record holds a block (its header takes a sector or two, the block of a
# window of 4 MiB over 64 KiB): a record killed before its first block is one the next start
# rightly takes for torn and removes, as no byte of the file had changed. On a loaded machine the
# dialog can show well before that.
# The second start below preloads nothing: its writes go through.
records="$XDG_DATA_HOME/quarvel/rewrites"
record_with_block() {
  [ -n "$(find "$records" -name '*.rewrite' -size +16k 2>/dev/null)" ]
}
wait_until 600 record_with_block || true
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
record_with_block || fail "no rewrite record with a block in $records after the kill"

# Started as "Open with" starts it: the file in the file field, the focus on the password.
QT_QPA_PLATFORM=xcb "$program" "$file" 2>>"$work/stderr" &
pid=$!
window=$(find_window 'Quarvel 1\.0')
box=$(find_window Information)
import -window "$box" "$work/start-up.png"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone Information
xdotool windowfocus --sync "$window"

xdotool type --delay 20 'clave'
xdotool key alt+d
box=$(find_window Information)
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone Information

[ "$(sha1sum <"$file")" = "$before" ] || fail "Decrypt after the kill did not give the original back"
[ -z "$(ls -A "$records" 2>/dev/null)" ] || fail "a rewrite record was left behind: $(ls -A "$records")"
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_recover: passed"
