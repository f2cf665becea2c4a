#!/usr/bin/env bash
# Every long option of inkmark-cli's option table (cli/Options.cpp), and
# --help and --version, must have an item of its own in the manual page and
# be offered by the bash completion, so neither can fall behind the program.
# Also checks that the manual page renders without a warning.
# usage: options-documented.sh SOURCE_DIR CONFIGURED_MAN_PAGE
set -euo pipefail
src=$1
man_page=$2
fail=0
problem() {
  echo "FAIL: $*" >&2
  fail=1
}

# The option rows: Row{QLatin1StringView("--name"), &Parser::handler}, in
# any layout clang-format gives them.
mapfile -t options < <(
  tr '\n' ' ' <"$src/cli/Options.cpp" |
    grep -oE 'Row[[:space:]]*\{[[:space:]]*QLatin1StringView\("--[a-z0-9-]+"\)' |
    grep -oE -- '--[a-z0-9-]+' | sort -u
)
if [ ${#options[@]} -lt 10 ]; then
  problem "found only ${#options[@]} options in cli/Options.cpp; has the table's form changed?"
fi
options+=(--help --version)

# An item of the manual page is the line after .TP; troff writes "-" as "\-".
man_items=$(awk 'prev == ".TP" { print } { prev = $0 }' "$src/packaging/inkmark-cli.1.in")
for option in "${options[@]}"; do
  escaped=${option//-/\\\\-}
  if ! grep -qE "^\.[A-Z]+ \"?${escaped}([^a-z0-9\\\\-]|\\\\[^-]|$)" <<<"$man_items"; then
    problem "$option has no item in packaging/inkmark-cli.1.in"
  fi
done

# The completion's answer to "inkmark-cli --<TAB>".
offered=$(bash -c '
  source "$1"
  COMP_WORDS=(inkmark-cli --)
  COMP_CWORD=1
  _inkmark_cli
  printf "%s\n" "${COMPREPLY[@]}"' _ "$src/packaging/inkmark-cli.bash-completion")
for option in "${options[@]}"; do
  if ! grep -qxF -- "$option" <<<"$offered"; then
    problem "$option is not completed by packaging/inkmark-cli.bash-completion"
  fi
done

# What lintian runs: groff's warnings of every kind, at the width of a terminal.
if command -v man >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    problem "the manual page renders with warnings:"
    echo "$warnings" >&2
  fi
fi

[ $fail -eq 0 ] && echo "${#options[@]} options documented and completed"
exit $fail
