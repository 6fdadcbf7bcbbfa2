# Sourced by demo.sh and test.sh. A build directory keeps the absolute path
# of the tree it was configured for; after the tree was moved or copied,
# CMake stops with a cache error. Such a directory is started afresh.
#
#   tolvar_fresh_if_moved BUILD_DIR SOURCE_DIR
tolvar_fresh_if_moved() {
  local build="$1" source="$2" cache="$1/CMakeCache.txt" home
  [ -f "$cache" ] || return 0
  home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  if [ -n "$home" ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$(cd "$source" && pwd -P)" ]; then
    echo "$build was configured for $home; configuring it afresh for $source" >&2
    # Only CMake's own state: the next configure rewrites everything else.
    rm -rf "$cache" "$build/CMakeFiles"
  fi
}
