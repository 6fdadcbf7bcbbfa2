#!/bin/sh
# A whole door session under valgrind: a fresh demo BBS, the keys from the
# fifth argument (printf escapes, so "\r" is Enter) on standard input, then
# the end of input. Passes when valgrind finds nothing, the door ends with 0,
# and every text after the keys appeared on the screen (so the keys really
# reached the screens the session is meant to cover).
#   valgrind_session.sh VALGRIND TOLVAR FIXTURE 'FIXTURE FLAGS' KEYS [TEXT...]
set -u
valgrind=$1 tolvar=$2 fixture=$3 flags=$4 keys=$5
shift 5
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
# shellcheck disable=SC2086  # the fixture flags are words
"$fixture" "$dir/bbs" $flags >/dev/null || exit 1
cd "$dir" || exit 1
printf "$keys" | LC_ALL=C "$valgrind" --error-exitcode=99 --leak-check=full -q "$tolvar" bbs >screen.out
status=$?
if [ "$status" -ne 0 ]; then
  echo "exit status $status" >&2
  exit 1
fi
# Colour changes split the texts; only the printable bytes are compared.
tr -c '[:print:]' ' ' <screen.out | sed 's/\[[0-9;]*[A-Za-z]//g' >screen.txt
for text in "$@"; do
  if ! grep -qF -- "$text" screen.txt; then
    echo "never shown: $text" >&2
    exit 1
  fi
done
