#!/usr/bin/env bash
# smoke_progress.sh QUARVEL: a 512 MiB Encrypt through the real window. While the work runs, the
# progress dialog keeps repainting (two pictures of it, a moment apart, differ) and answers keys:
# Esc cancels, and the file's bytes end equal to the original's. The work's writes are held by a
# fake (smoke_lib.sh) until the script has looked.
set -euo pipefail

# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

start_large_encrypt

progress=$(find_window 'Encriptando grande\.bin')
# The dialog shows the work's progress as it goes: a later picture of it differs from the first.
# The work writes nothing until the first picture is taken, then a quarter of the file, and then
# waits again, still running, until Esc has been pressed.
import -window "$progress" "$work/first.png"
allow_writes $((${QUARVEL_SMOKE_MIB:-512} / 4))
repainted=
for _ in $(seq 20); do
  sleep 0.5
  import -window "$progress" "$work/later.png" || fail "the progress dialog went away"
  if [ "$(compare -metric AE "$work/first.png" "$work/later.png" null: 2>&1 || true)" != 0 ]; then
    repainted=yes
    break
  fi
done
[ -n "$repainted" ] || fail "the progress dialog did not repaint while the work ran"

# Without a window manager nobody gives the dialog the keyboard; do it as one would.
xdotool windowfocus --sync "$progress"
xdotool key Escape
# The work notices the cancel between two writes, then undoes what it wrote, its writes still
# held: the cancel came while it ran.
advance_writes_until undoing || fail "the work did not start undoing after Esc"
release_writes
box=$(find_window Information)
wait_gone 'Encriptando grande\.bin'
xdotool windowfocus --sync "$box"
xdotool key Return
wait_gone Information

[ "$(sha1sum <"$file")" = "$before" ] || fail "the cancelled Encrypt changed the file"
if [ -d "$XDG_DATA_HOME/quarvel/rewrites" ] && [ -n "$(ls -A "$XDG_DATA_HOME/quarvel/rewrites")" ]; then
  fail "a rewrite record was left behind: $(ls -A "$XDG_DATA_HOME/quarvel/rewrites")"
fi
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_progress: passed"
