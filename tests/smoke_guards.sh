#!/usr/bin/env bash
# smoke_guards.sh QUARVEL: what the real window asks before it rewrites a file, typed as a user
# would with xdotool. A confirmation that differs from the new password, or one left with Esc,
# changes nothing; the same one encrypts. Encrypt of the file encrypted already, Decrypt with a
# wrong password and Decrypt of a file never encrypted each ask before any byte changes; "No"
# leaves the file, and "Sí" writes exactly what quarvel-cli writes without the check.
set -euo pipefail

# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

cli="$(dirname "$program")/quarvel-cli"
file="$work/carta.pdf"
cp "$(dirname "$0")/kinds/page.pdf" "$file"

sum() { sha1sum <"$file"; }

# The SHA-1 of what quarvel-cli makes of the file as it is now with command $1 under password $2,
# with no check of its kind: the command as it runs without a question.
expected() {
  cp "$file" "$work/copia.pdf"
  (umask 077 && printf '%s\n' "$2" >"$work/clave.txt")
  "$cli" "$1" --no-kind-check --password-file "$work/clave.txt" "$work/copia.pdf" >/dev/null
  sha1sum <"$work/copia.pdf"
}

# Types the file's path into the file field (Alt+A), the password $2 into its field (Alt+C), and
# presses the command's key $1 (e or d).
start() {
  xdotool windowfocus --sync "$window"
  xdotool key alt+a ctrl+a
  xdotool type --delay 10 "$file"
  xdotool key alt+c ctrl+a
  xdotool type --delay 10 "$2"
  xdotool key "alt+$1"
}

# Closes the information box with Enter.
close_information() {
  local box
  box=$(find_window Information)
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_gone Information
}

# Waits for the question about the file, checks that the file is as it was, and answers it with
# the keys $1 ("Return" or "Escape" for the default "No", "alt+s" for "Sí").
answer_question() {
  local question
  question=$(find_dialog 'Quarvel 1\.0')
  [ "$(sum)" = "$before" ] || fail "the file changed before the question was answered"
  xdotool windowfocus --sync "$question"
  xdotool key "$1"
  wait_until 300 eval "! xdotool search --onlyvisible --name '^Quarvel 1\\.0\$' | grep -qx $question" ||
    fail "the question did not close"
}

# 1. The confirmation differs: a box says so, and the file is as it was.
before=$(sum)
start e clave
confirm_password clavx
close_information
[ "$(sum)" = "$before" ] || fail "a differing confirmation changed the file"

# 2. Esc in the confirmation: no box, nothing changes.
start e clave
dialog=$(find_dialog 'Quarvel 1\.0')
xdotool windowfocus --sync "$dialog"
xdotool key Escape
wait_until 300 eval "! xdotool search --onlyvisible --name '^Quarvel 1\\.0\$' | grep -qx $dialog" ||
  fail "the confirmation did not close on Esc"
window_gone Information || fail "Esc in the confirmation showed a box"
[ "$(sum)" = "$before" ] || fail "Esc in the confirmation changed the file"

# 3. The same password twice encrypts.
want=$(expected encrypt clave)
start e clave
confirm_password clave
close_information
[ "$(sum)" = "$want" ] || fail "Encrypt wrote other bytes than quarvel-cli"
encrypted=$want

# 4. Encrypt again under the same password: asked, "No" leaves it, "Sí" encrypts once more.
before=$(sum)
start e clave
confirm_password clave
answer_question Return
[ "$(sum)" = "$before" ] || fail "No to the second Encrypt changed the file"
want=$(expected encrypt clave)
start e clave
confirm_password clave
answer_question alt+s
close_information
[ "$(sum)" = "$want" ] || fail "Sí to the second Encrypt wrote other bytes than quarvel-cli"
# Decrypt under the same password undoes the second Encrypt; what it gives is no known kind, so
# it asks too.
before=$(sum)
start d clave
answer_question alt+s
close_information
[ "$(sum)" = "$encrypted" ] || fail "Decrypt did not undo the second Encrypt"

# 5. Decrypt with a wrong password: asked, "No" leaves it, "Sí" decrypts under it all the same.
before=$(sum)
start d otra
answer_question Escape
[ "$(sum)" = "$before" ] || fail "No to Decrypt with a wrong password changed the file"
want=$(expected decrypt otra)
start d otra
answer_question alt+s
close_information
[ "$(sum)" = "$want" ] || fail "Sí to Decrypt with a wrong password wrote other bytes than quarvel-cli"
# Encrypt under the same wrong password restores it; its bytes are no known kind, so it asks
# nothing; then the right password decrypts without a question.
start e otra
confirm_password otra
close_information
[ "$(sum)" = "$encrypted" ] || fail "Encrypt under the wrong password did not restore the file"
start d clave
close_information
[ "$(sum)" = "$(sha1sum <"$(dirname "$0")/kinds/page.pdf")" ] || fail "Decrypt did not give the PDF back"

# 6. Decrypt of the PDF, which is not encrypted: asked; "Sí" decrypts it all the same.
before=$(sum)
want=$(expected decrypt clave)
start d clave
answer_question alt+s
close_information
[ "$(sum)" = "$want" ] || fail "Sí to Decrypt of a plain PDF wrote other bytes than quarvel-cli"

# No record, and no trace of quarvel-cli's runs (their folder may stay, empty).
[ -z "$(find "$XDG_DATA_HOME/quarvel/rewrites" -type f 2>/dev/null)" ] || fail "a rewrite record was left behind"
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_guards: passed"
