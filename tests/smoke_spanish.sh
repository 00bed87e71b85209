#!/usr/bin/env bash
# smoke_spanish.sh QUARVEL: on a Spanish system Qt's own dialogs speak Spanish too: Browse opens
# the file dialog titled "Abrir", through Qt's translations.
set -euo pipefail

export LANG=es_ES.UTF-8 LANGUAGE= LC_ALL=
# shellcheck source=smoke_lib.sh
source "$(dirname "$0")/smoke_lib.sh"

xdotool key alt+b
dialog=$(find_window 'Abrir')
xdotool windowfocus --sync "$dialog"
xdotool key Escape
wait_gone 'Abrir'

kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/stderr")"
echo "smoke_spanish: passed"
