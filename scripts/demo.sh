#!/usr/bin/env bash
# Runs the door in this terminal against a demo BBS, the way a BBS host would
# start it for a caller on line. Builds the door first when needed; installs
# nothing.
#
#   scripts/demo.sh            the caller "JOHN CALLER" (access 10, 90 minutes today)
#   scripts/demo.sh --sysop    the sysop "SYSOP" (access 255: Config and Sysop commands)
#   scripts/demo.sh --keep     keep the demo BBS and the bank's files of the last run:
#                              a later call of the same day (withdraw what you deposited);
#                              --sysop then only matters when there is no demo BBS yet
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVAR_BUILD_DIR:-$root/build}"  # the same tree scripts/test.sh builds
demo="$root/demo"

sysop=0
keep=0
for arg in "$@"; do
  case "$arg" in
    --sysop) sysop=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

. "$root/scripts/build_dir.sh"
tolvar_fresh_if_moved "$build" "$root"

# Build only what the demo needs. A tree built before is brought up to date
# (a no-op when nothing changed), so the demo never runs a stale door.
if [ -f "$build/CMakeCache.txt" ] && command -v cmake >/dev/null &&
   grep -q '^BUILD_TESTING:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" --target tolvar tolvar-fixture -j "$(nproc)" >/dev/null
fi
if [ ! -x "$build/tolvar" ] || [ ! -x "$build/tolvar-fixture" ]; then
  missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v g++ >/dev/null || missing+=(g++)
  command -v make >/dev/null || missing+=(make)
  [ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)  # the audit's reading of rotated logs
  # tolvar-fixture, which writes the demo BBS, is test support and is
  # built with GoogleTest.
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "demo.sh: building the door needs: ${missing[*]}" >&2
    echo "install them with:  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Building the door in $build ..."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
  cmake --build "$build" --target tolvar tolvar-fixture -j "$(nproc)" >/dev/null
fi

# The door's working directory holds the bank's files (TOLVAR.DAT,
# TOLVACON.FIG); the host's files are in its bbs/ directory.
if [ "$keep" = 0 ]; then
  rm -rf "$demo"
fi
mkdir -p "$demo"
if [ "$keep" = 0 ] || [ ! -f "$demo/bbs/CONFIG.SL2" ]; then
  fixture_flags=()
  [ "$sysop" = 1 ] && fixture_flags+=(--sysop)
  "$build/tolvar-fixture" "$demo/bbs" "${fixture_flags[@]}"
fi

# A modern terminal wants UTF-8; without a UTF-8 locale the door would send
# raw CP437, as it does for a BBS host that translates by itself.
if [ "$(locale charmap 2>/dev/null || true)" != "UTF-8" ] &&
   locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then
  export LC_ALL=C.UTF-8
fi

cd "$demo"
status=0
"$build/tolvar" bbs || status=$?
echo
echo "The door ended with exit code $status."
echo "Bank files: $demo   host files: $demo/bbs"
echo "scripts/demo.sh --keep calls again with what this call left behind."
