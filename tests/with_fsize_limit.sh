#!/usr/bin/env bash
# Runs a Windows test program under Wine with a limit on the size of the files it writes, as
# Windows has no such limit of its own:
#   with_fsize_limit.sh LIMIT PROGRAM.exe GTEST_FILTER
# The process may write no file beyond LIMIT bytes, so the fixture files of those tests are made
# here first, in QUARVEL_FSIZE_FOLDER: "file", 100 dots; "plain", 3 * 8192 + 5 bytes, byte i
# being (13 i + 1) mod 256.
set -euo pipefail
limit=$1 program=$2 filter=$3
here=$(cd "$(dirname "$0")/.." && pwd)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
printf '%*s' 100 '' | tr ' ' . >"$folder/file"
perl -e 'print map { chr(($_ * 13 + 1) % 256) } 0 .. 3 * 8192 + 4' >"$folder/plain"

# Wine's background processes are started here, outside the limit and off the output.
"$here/scripts/wine-exec" cmd /c exit >/dev/null

export QUARVEL_FSIZE_LIMIT=$limit
# Wine's drive Z: is the Linux root.
export QUARVEL_FSIZE_FOLDER="Z:${folder//\//\\}"
# The shell's ignored SIGXFSZ is inherited, so a write beyond the limit fails instead of ending
# the process. The output goes straight to the caller: a file would meet the limit too.
trap '' XFSZ
prlimit --fsize="$limit" /usr/lib/wine/wine64 "$program" --gtest_filter="$filter" </dev/null
