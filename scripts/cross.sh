#!/usr/bin/env bash
# Builds the door, its tests and its Debian package for another Debian
# architecture with Debian's cross compiler, and runs the test suite under
# qemu-user. GoogleTest is built for the target from Debian's own sources
# (/usr/src/googletest, package googletest) rather than taken from a foreign
# libgtest-dev, which would need multiarch and can clash with the host's.
#
#   scripts/cross.sh ARCH [--build-only] [CTEST-ARGUMENTS...]
#
# ARCH is arm64 or armhf. The tree is build-ARCH/, the package
# build-ARCH/tolvar_<version>_ARCH.deb (checked with lintian when it is
# installed). --build-only stops after the package. Further arguments go to
# ctest (-R NAME, -L LABEL, ...). Tests that cannot run under qemu-user here
# are left out, each with its reason.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

arch="${1:-}"
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
  *) echo "usage: scripts/cross.sh arm64|armhf [--build-only] [CTEST-ARGUMENTS...]" >&2; exit 2 ;;
esac
shift
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi

missing=()
command -v "$triple-g++" >/dev/null || missing+=("g++-$triple")
[ "$build_only" = 1 ] || command -v "$qemu" >/dev/null || missing+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -gt 0 ]; then
  echo "cross.sh: missing: apt-get install ${missing[*]}" >&2
  exit 1
fi
# zlib for the target is taken from Debian's own packages for it, unpacked
# into the tree rather than installed: installing them through multiarch
# brings the target's libc6 along, a second C library beside the cross
# compiler's that qemu-user would mix with it.
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "cross.sh: Debian's $arch packages are not known here: as root," \
       "dpkg --add-architecture $arch && apt-get update" >&2
  exit 1
fi

. scripts/build_dir.sh
build="build-$arch"
tolvar_fresh_if_moved "$build" "$root"
toolchain="$root/cmake/toolchain-$arch.cmake"
start=$SECONDS

# GoogleTest for the target, once per tree (and again when Debian updates it).
gtest_root="$root/$build/googletest-root"
gtest_stamp="$gtest_root/.built-from-$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)"
if [ ! -f "$gtest_stamp" ]; then
  rm -rf "$build/googletest" "$gtest_root"
  # The same 64-bit off_t and time_t as the door, or the two disagree on
  # the layout of what they share on 32-bit ARM.
  cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_CXX_FLAGS="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64" >/dev/null
  cmake --build "$build/googletest" -j "$(nproc)" >/dev/null
  DESTDIR="$gtest_root" cmake --install "$build/googletest" >/dev/null
  touch "$gtest_stamp"
fi

zlib_root="$root/$build/zlib-root"
zlib_library="$zlib_root/lib/$triple/libz.so.1"
if [ ! -f "$zlib_library" ]; then
  rm -rf "$build/zlib-debs" "$zlib_root"
  mkdir -p "$build/zlib-debs" "$zlib_root"
  # (apt's note that root downloads unsandboxed is no news here.)
  (cd "$build/zlib-debs" && apt-get -q download "zlib1g:$arch" "zlib1g-dev:$arch" >/dev/null 2>&1) ||
    { echo "cross.sh: apt-get download zlib1g:$arch zlib1g-dev:$arch failed" >&2; exit 1; }
  for deb in "$build"/zlib-debs/*.deb; do dpkg-deb -x "$deb" "$zlib_root"; done
fi

# The build tree's programs find that zlib through their run path, which the
# install (and so the package) leaves out; the door, which loads it only for
# an audit of a compressed log, through the build run path given here.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DTOLVAR_WERROR=ON -DCMAKE_FIND_ROOT_PATH="$gtest_root" \
      -DZLIB_INCLUDE_DIR="$zlib_root/usr/include" \
      -DZLIB_LIBRARY="$zlib_library" -DCMAKE_BUILD_RPATH="$zlib_root/lib/$triple" >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --build "$build" --target package >/dev/null
deb="$(ls -t "$build"/tolvar_*_"$arch".deb | head -1)"
echo "cross.sh: $deb"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 ||
    { echo "cross.sh: lintian found errors or warnings in $deb" >&2; exit 1; }
fi
echo "cross.sh: built for $arch in $((SECONDS - start)) s"
[ "$build_only" = 0 ] || exit 0

# Left out under qemu-user, each with its reason.
exclude=()
leave_out() {
  exclude+=("$1")
  echo "cross.sh: left out $1: $2"
}
if [ ! -e "/proc/sys/fs/binfmt_misc/$qemu" ]; then
  # Everything else starts the door through build-ARCH/emulated/, which runs
  # it under qemu; this one has tmux start the test binary itself again.
  leave_out 'AnsiTerminalInTmux\.PaneShowsTheModel' \
    "tmux starts the test binary again by its own path, and without binfmt_misc for $qemu the kernel cannot run an $arch binary"
fi
# Its kills are spread over a session's own time as measured first, at least
# 60 of them: under qemu every session is many times slower, and the run
# then outlasts the test's time limit without checking more than natively.
leave_out 'DoorKillTest\.FilesHoldAMomentOfTheCallWhereverTheDoorIsKilled' \
  "at least 60 killed sessions of an emulated door outlast the test's time limit"
filter=()
if [ ${#exclude[@]} -gt 0 ]; then
  filter=(-E "^($(IFS='|'; echo "${exclude[*]}"))\$")
fi

start=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${filter[@]}" "$@"
echo "cross.sh: tests under $qemu in $((SECONDS - start)) s"
