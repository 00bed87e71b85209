#!/usr/bin/env bash
# Runs a test of a Windows test program under Wine with a limit on the size of the files it
# writes, which Windows itself does not have (see TFileSizeLimit in tests/support):
#   with_fsize_limit.sh LIMIT PROGRAM.exe GTEST_FILTER FILE_NAME PERL_EXPRESSION
# The process can write no file beyond LIMIT bytes, so the test's file is made here first:
# FILE_NAME in the folder named by QUARVEL_FSIZE_FOLDER, holding what PERL_EXPRESSION prints.
set -euo pipefail
limit=$1 program=$2 filter=$3 name=$4 content=$5
here=$(cd "$(dirname "$0")/.." && pwd)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
perl -e "print $content" >"$folder/$name"

# Wine's background processes (services, and the desktop that the first use of user32 starts)
# are started here, outside the limit and off the output.
"$here/scripts/wine-exec" rundll32 user32.dll,MessageBeep >/dev/null

export QUARVEL_FSIZE_LIMIT=$limit
# Wine's drive Z: is the Linux root.
export QUARVEL_FSIZE_FOLDER="Z:${folder//\//\\}"
# The shell's ignored SIGXFSZ is inherited, so a write beyond the limit fails instead of ending
# the process. The output goes straight to the caller: a file would meet the limit too.
trap '' XFSZ
prlimit --fsize="$limit" /usr/lib/wine/wine64 "$program" --gtest_filter="$filter" </dev/null
