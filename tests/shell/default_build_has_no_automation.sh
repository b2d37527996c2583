#!/bin/sh
# Configures the project with its defaults in a scratch directory and checks that automation
# (the program obeying --automation, so that any local WebDriver client can drive it) is off.
#   default_build_has_no_automation.sh CMAKE SOURCE_DIR
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1" -S "$2" -B "$dir" >/dev/null
grep -x 'QUELTO_AUTOMATION:BOOL=.*' "$dir/CMakeCache.txt"
grep -qx 'QUELTO_AUTOMATION:BOOL=OFF' "$dir/CMakeCache.txt"
