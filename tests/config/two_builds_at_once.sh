#!/bin/sh
# Configures two scratch build directories and builds the embedded interface in both at the same
# moment: both builds must succeed, and neither may write into the interface's source folder (a
# developer's own packages and the interface's tests live there).
#   two_builds_at_once.sh CMAKE SOURCE_DIR
set -eu
cmake=$1 source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/start"
build() {
  "$cmake" -S "$source" -B "$dir/$1" -DQUELTO_BUILD_TESTS=OFF >"$dir/$1.log" 2>&1 &&
    "$cmake" --build "$dir/$1" --target quelto_config -j2 >>"$dir/$1.log" 2>&1
}
build b1 &
first=$!
build b2 &
second=$!
status=0
wait "$first" || { echo "the first build failed:"; tail -20 "$dir/b1.log"; status=1; }
wait "$second" || { echo "the second build failed:"; tail -20 "$dir/b2.log"; status=1; }
written=$(find "$source/ui" -newer "$dir/start")
if [ -n "$written" ]; then
  echo "the builds wrote into the source tree:"
  echo "$written" | head -20
  status=1
fi
exit "$status"
