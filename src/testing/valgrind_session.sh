#!/bin/sh
# A whole door session under valgrind: a fresh demo BBS, the keys from the
# last argument (printf escapes, so "\r" is Enter) on standard input, then the
# end of input. Passes when valgrind finds nothing and the door ends with 0.
#   valgrind_session.sh VALGRIND TOLVAR FIXTURE 'FIXTURE FLAGS' KEYS
set -u
valgrind=$1 tolvar=$2 fixture=$3 flags=$4 keys=$5
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
# shellcheck disable=SC2086  # the fixture flags are words
"$fixture" "$dir/bbs" $flags >/dev/null || exit 1
cd "$dir" || exit 1
printf "$keys" | LC_ALL=C "$valgrind" --error-exitcode=99 --leak-check=full -q "$tolvar" bbs >/dev/null
test $? -eq 0
