#!/bin/sh
# The manual pages: each renders without a warning from groff and man, and the page of
# quorvex-cli names every command and every long option the program's own help shows.
# usage: man_test.sh MAN_DIR QUORVEX_CLI
set -eu
mandir=$1
cli=$2
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v groff >/dev/null; then
  echo "[  SKIPPED ] groff is not installed"
  exit 0
fi

for page in "$mandir"/quorvex-cli.1 "$mandir"/quorvex.1; do
  [ -f "$page" ] || fail "no $page"
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff could not render $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  # As a reader's man shows it, at a common terminal width.
  if command -v man >/dev/null && man --help 2>&1 | grep -q -- '--warnings'; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man could not render $page"
    [ -z "$warnings" ] || fail "man warns on $page: $warnings"
  fi
done

# What the page says, as plain text: options appear as --name there.
text=$(groff -man -Tascii -P-cbou -rLL=200n "$mandir/quorvex-cli.1" 2>/dev/null)
commands=$("$cli" --help | awk '/^Subcommands:/{on=1; next} on && /^  [a-z]/{print $1} on && /^$/{on=0}')
[ -n "$commands" ] || fail "no commands in quorvex-cli --help"
long_options() { sed -n '/^Options:/,/^$/p' | grep -o -- '--[a-z][a-z-]*' | sort -u; }
check() {  # check "WORDS OF THE COMMAND" — every long option of its help is in the page
  for option in $("$cli" $1 --help | long_options); do
    printf '%s\n' "$text" | grep -qE -- "$option([^a-z-]|$)" || fail "the page does not mention $option of '$1'"
  done
}
# section "COMMAND [SUB]": the page's text of one command, from its heading (a command at
# the section indent, a subcommand at the tag indent) to the next heading as deep or less.
section() {
  case $1 in *" "*) depth=7 ;; *) depth=3 ;; esac
  printf '%s\n' "$text" | awk -v words="$1" -v depth="$depth" '
    { match($0, /^ */); indent = RLENGTH; line = substr($0, indent + 1) }
    on && line != "" && indent <= depth { exit }
    !on && indent == depth && (line == words || index(line, words " ") == 1) { on = 1; next }
    on { print }'
}
# A command that asks before it writes (its help shows --yes) says so where the page
# describes it, and a writer the page says goes unasked takes no --yes.
check_asks() {
  if "$cli" $1 --help | long_options | grep -qx -- --yes; then
    section "$1" | grep -q -- "--yes" || fail "the page's description of '$1' does not say how it asks (--yes)"
  fi
}
for unasked in "files mkdir" "blocks rename"; do
  ! "$cli" $unasked --help | long_options | grep -qx -- --yes ||
    fail "'$unasked' takes --yes, but the page says it goes without a question"
  printf '%s\n' "$text" | tr -s ' \n' '  ' | grep -q "$unasked[^.]*without a question" ||
    fail "the page does not say that '$unasked' goes without a question"
done
check ""
for command in $commands; do
  printf '%s\n' "$text" | grep -q "^ *$command\b\|quorvex-cli $command\b\|blocks $command\b" ||
    fail "the page does not describe the command $command"
  check "$command"
  check_asks "$command"
  for sub in $("$cli" "$command" --help | awk '/^Subcommands:/{on=1; next} on && /^  [a-z]/{print $1} on && /^$/{on=0}'); do
    printf '%s\n' "$text" | grep -q "$command $sub\b" || fail "the page does not describe $command $sub"
    check "$command $sub"
    check_asks "$command $sub"
  done
done
echo "manual pages render cleanly and cover the commands"
