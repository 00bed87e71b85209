#!/usr/bin/env bash
# Runs a test of a Windows test program under Wine with a folder tree that holds a Linux symbolic
# link back to a folder above it. Wine shows such a link as a plain folder, as a server may show
# its own links in an SMB share, and no Windows call makes one:
#   with_unix_link_loop.sh PROGRAM.exe GTEST_FILTER
# The tree is named by QUARVEL_LOOP_FOLDER: a.bin, rama\b.bin, and rama\vuelta, which leads back
# to the tree's top.
set -euo pipefail
program=$1 filter=$2

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/arbol/rama"
printf 'arriba' >"$folder/arbol/a.bin"
printf 'abajo' >"$folder/arbol/rama/b.bin"
ln -s .. "$folder/arbol/rama/vuelta"
# Wine's drive Z: is the Linux root.
export QUARVEL_LOOP_FOLDER="Z:${folder//\//\\}\\arbol"
/usr/lib/wine/wine64 "$program" --gtest_filter="$filter" </dev/null
