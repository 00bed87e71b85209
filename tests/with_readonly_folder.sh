#!/usr/bin/env bash
# Runs a test of a Windows test program under Wine with a folder that has the read-only
# attribute. Wine ignores that attribute when a program sets it on a folder, and shows it on a
# folder whose Linux permissions grant writing to nobody, so the folder is made so here:
#   with_readonly_folder.sh PROGRAM.exe GTEST_FILTER
# The folder is named by QUARVEL_READONLY_FOLDER and holds carta.txt, which can be written.
set -euo pipefail
program=$1 filter=$2

folder=$(mktemp -d)
trap 'chmod -R u+w "$folder"; rm -rf "$folder"' EXIT
mkdir "$folder/Documentos"
printf 'Querida Begoña:\n' >"$folder/Documentos/carta.txt"
chmod a-w "$folder/Documentos"
# Wine's drive Z: is the Linux root.
export QUARVEL_READONLY_FOLDER="Z:${folder//\//\\}\\Documentos"
/usr/lib/wine/wine64 "$program" --gtest_filter="$filter" </dev/null
