#!/usr/bin/env bash
# completion_test.sh BASH_COMPLETION ZSH_COMPLETION QUARVEL_CLI: quarvel-cli's shell completions
# as a shell runs them: bash's function called on COMP_WORDS and COMP_CWORD and judged by its
# COMPREPLY, zsh's with its completion builtins stood in for; and their lists of commands and
# options against what the program takes and what its --help names.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BASH_COMPLETION ZSH_COMPLETION QUARVEL_CLI" >&2
  exit 2
fi
bash_completion=$(realpath "$1")
zsh_completion=$(realpath "$2")
cli=$(realpath "$3")
failures=0
fail() {
  echo "completion_test: $*" >&2
  failures=$((failures + 1))
}

# A folder of files to complete: names with a blank, one that looks like an option, a folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch clave.txt "clase dos.txt" sumas.sha1 -- --quiet.sha1
mkdir claves

# --- bash ---------------------------------------------------------------------------------------

# shellcheck source=/dev/null
source "$bash_completion"
complete -p quarvel-cli >/dev/null || fail "the bash file does not register a completion"

# The words of a command line, the last one being completed (empty for a new word); prints
# COMPREPLY sorted, one a line.
bash_completes() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quarvel_cli
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | sort; fi
}

# expect_bash "EXPECTED LINES" WORDS...
expect_bash() {
  local expected=$1
  shift
  local got
  got=$(bash_completes "$@")
  [ "$got" = "$expected" ] || fail "bash: quarvel-cli ${*:2} gave [$got], not [$expected]"
}

commands=$'check\ndecrypt\nencrypt\nforget\nhash\nprobe\nunfinished'
expect_bash "$(printf '%s\n' "$commands" --help --version | sort)" quarvel-cli ""
expect_bash "check" quarvel-cli ch
expect_bash $'--status\n--strict' quarvel-cli check --st
expect_bash $'--base64\n--files-from\n--help\n--jobs\n--null\n--recursive\n--tag\n--window' quarvel-cli hash --
expect_bash "--force" quarvel-cli forget --f
# Files with their blanks kept in one word, folders too; the value of an option that is a path,
# as the next word or after "=" (which bash parts off).
expect_bash $'clase dos.txt\nclave.txt\nclaves' quarvel-cli encrypt --password-file cla
expect_bash $'clase dos.txt\nclave.txt\nclaves' quarvel-cli probe --password-file = cla
expect_bash $'--quiet.sha1\nclase dos.txt\nclave.txt\nclaves\nsumas.sha1' quarvel-cli encrypt --password-file =
# A path's value that starts with "-" is no option.
expect_bash "--quiet.sha1" quarvel-cli encrypt --password-file -
expect_bash "sumas.sha1" quarvel-cli check --quiet su
# No file for a number, none for a command without files, nothing for an unknown command.
expect_bash "" quarvel-cli decrypt --jobs ""
expect_bash "" quarvel-cli encrypt --jobs = ""
expect_bash "" quarvel-cli unfinished ""
expect_bash "" quarvel-cli cifra ""
# After "--" a word that starts with "-" is a file.
expect_bash "--quiet.sha1" quarvel-cli check -- --q
expect_bash "" quarvel-cli check --quiet --jobs 2 -- --st

# --- the lists against the program --------------------------------------------------------------

# The commands that --help names and the completion's.
help=$("$cli" --help)
help_commands=$(sed -n '/^Órdenes:/,/^Opciones:/s/^  \([a-z][a-z]*\) .*/\1/p' <<<"$help" | sort -u)
[ "$help_commands" = "$commands" ] ||
  fail "the completion's commands [$commands] are not those of --help [$help_commands]"
all_options=
for command in $commands; do
  options=$(bash_completes quarvel-cli "$command" -- | grep -vx -- --help || true)
  all_options+=$options$'\n'
  # Each option is taken: what the parser refuses is the option after it, which is no option of
  # any command. No FILE is given, so no command runs whatever it takes.
  for option in $options; do
    out=$("$cli" "$command" "$option" --quarvel-no-option 2>&1) && status=0 || status=$?
    if [ "$status" -ne 2 ] || grep -qe "opción $option\$" -e "orden desconocida" <<<"$out"; then
      fail "quarvel-cli $command does not take $option, which its completion offers: $out"
    fi
  done
done
for option in $(grep -oE -- '--[a-z][a-z0-9-]+' <<<"$help" | sort -u); do
  case $option in --help | --version) continue ;; esac
  grep -qx -- "$option" <<<"$all_options" || fail "--help names $option, which no command completes"
done

# --- zsh ----------------------------------------------------------------------------------------

# zsh's completion builtins work inside a completion widget only: here compadd and _files write
# what they were given, and compset takes the prefix off as the real one does.
zsh_completes() {
  zsh -f -c '
    reply=()
    compadd() { [[ $1 == -- ]] && shift; reply+=("$@"); }
    _files() { reply+=("(files)"); }
    compset() { PREFIX=${PREFIX#*=}; }
    source "$1" 2>/dev/null || true
    shift
    words=("$@")
    CURRENT=$#
    PREFIX=$words[CURRENT]
    _quarvel-cli
    [[ ${#reply} -gt 0 ]] && print -l -- $reply | sort
    true' zsh "$zsh_completion" "$@"
}

expect_zsh() {
  local expected=$1
  shift
  local got
  got=$(zsh_completes "$@")
  [ "$got" = "$expected" ] || fail "zsh: quarvel-cli ${*:2} gave [$got], not [$expected]"
}

if ! command -v zsh >/dev/null; then
  fail "zsh is not installed (scripts/install-deps test installs it)"
else
  zsh -n "$zsh_completion" || fail "the zsh file does not parse"
  head -1 "$zsh_completion" | grep -qx '#compdef quarvel-cli' || fail "the zsh file lacks #compdef"
  expect_zsh "$(printf '%s\n' "$commands" --help --version | sort)" quarvel-cli ""
  # compadd is given every option and picks those that fit the prefix itself.
  expect_zsh $'--help\n--ignore-missing\n--jobs\n--quiet\n--status\n--strict\n--warn' \
    quarvel-cli check --st
  expect_zsh "(files)" quarvel-cli encrypt --password-file cla
  expect_zsh "(files)" quarvel-cli encrypt --password-file=cla
  expect_zsh "(files)" quarvel-cli encrypt --password-file -
  expect_zsh "(files)" quarvel-cli check sumas
  expect_zsh "(files)" quarvel-cli check -- --q
  expect_zsh "" quarvel-cli decrypt --jobs ""
  expect_zsh "" quarvel-cli unfinished ""
  expect_zsh "" quarvel-cli cifra ""
fi

if [ "$failures" -gt 0 ]; then
  echo "completion_test: $failures failures" >&2
  exit 1
fi
echo "completion_test: passed"
