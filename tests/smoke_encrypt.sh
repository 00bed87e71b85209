#!/usr/bin/env bash
# smoke_encrypt.sh QUARVEL: encrypts and decrypts a file through the real window, typing as a user
# would with xdotool, and checks the file's bytes. The expected encrypted bytes were computed
# once, from the file layout, with OpenSSL's SHA-1 and Botan's Twofish: they pin the format that
# files written by earlier releases have.
set -euo pipefail

# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

file="$work/carta.txt"
plain='Quarvel keeps the length of every file.'
printf '%s' "$plain" >"$file"
# Password "contraseña": its key is the SHA-1 of its Windows-1252 bytes, "ñ" being F1.
encrypted=c374e6ad0ac7004cc6fc0c178e24b7f1ffebc01a545de08020d788b1540b635479e6b46b8d2c15

hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# Types the path and the password, presses the command's key (Encrypt's password confirmed) and
# closes the completion message with Enter.
run_command() {
  xdotool type --delay 20 "$file"
  xdotool key alt+c
  # Pasted, as xdotool can type "ñ" on this server's US layout only by remapping a spare key
  # for a moment, and a busy program may read the key after the mapping is undone.
  printf '%s' 'contraseña' | xclip -selection clipboard -i 2>/dev/null
  xdotool key ctrl+v
  xdotool key "alt+$1"
  if [ "$1" = e ]; then
    confirm_password 'contraseña'
  fi
  local box
  box=$(find_window Information)
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_gone Information
  xdotool windowfocus --sync "$window"
}

# The focus starts in the file field, and returns there after each command.
run_command e
[ "$(hex "$file")" = "$encrypted" ] || fail "encrypted bytes $(hex "$file"), expected $encrypted"

run_command d
[ "$(cat "$file")" = "$plain" ] || fail "decrypting did not restore the file: $(hex "$file")"

kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_encrypt: passed"
