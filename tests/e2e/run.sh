#!/usr/bin/env bash
# Runs the end-to-end scenarios: the test build of the program in a real window under a private
# X server and session bus, against the stand-in service, driven through WebKitWebDriver.
#   tests/e2e/run.sh [SCENARIO_FILE...]     (default: every scenarios/*.test.mjs, one at a time)
# Needs a build in build/ (or $QUELTO_BUILD_DIR) and `npm ci` in tests/e2e. Screenshots and
# logs go to build/e2e/. Everything started here is stopped at the end, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${QUELTO_BUILD_DIR:-$root/build}" && pwd)

program=$build/src/app/quelto-drive
stand_in=$build/tests/service/quelto-stand-in
close_window=$build/tests/shell/close_window
for binary in "$program" "$stand_in" "$close_window"; do
  [[ -x $binary ]] || { echo "e2e: $binary is missing: build with -DQUELTO_BUILD_TESTS=ON first" >&2; exit 1; }
done
[[ -d $here/node_modules/selenium-webdriver ]] || { echo "e2e: run 'npm ci' in tests/e2e first" >&2; exit 1; }

# The program's service origin is fixed when it is built: the stand-in must listen exactly there.
origin=$(sed -n 's/^QUELTO_SERVICE_ORIGIN:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ ! $origin =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
  echo "e2e: the build's service origin is '$origin'; the scenarios need a test build with" \
    "-DQUELTO_SERVICE_ORIGIN=http://127.0.0.1:PORT (scripts/test makes one)" >&2
  exit 1
fi
port=${BASH_REMATCH[1]}
# An outgoing connection of any program may be given a port of the system's ephemeral range as its
# own, and the stand-in could then not listen there for as long as that connection lasts.
read -r low high </proc/sys/net/ipv4/ip_local_port_range
in_reserved() {
  local range
  for range in $(tr ',' ' ' </proc/sys/net/ipv4/ip_local_reserved_ports); do
    ((port >= ${range%-*} && port <= ${range#*-})) && return 0
  done
  return 1
}
if ((port >= low && port <= high)) && ! in_reserved; then
  echo "e2e: port $port of $origin lies in the range the system gives outgoing connections ($low-$high," \
    "/proc/sys/net/ipv4/ip_local_port_range), so another connection may hold it: build for a port below" \
    "$low (QUELTO_TEST_ORIGIN for scripts/test) or reserve it (sysctl net.ipv4.ip_local_reserved_ports=$port)" >&2
  exit 1
fi
if ! grep -qx 'QUELTO_AUTOMATION:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "e2e: the build does not accept --automation, so WebDriver cannot drive it: build with" \
    "-DQUELTO_AUTOMATION=ON (scripts/test does)" >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "e2e: port $port on 127.0.0.1 is busy, but the program under test talks to $origin:" \
    "stop whatever listens there and run again" >&2
  exit 1
fi

out=$build/e2e
rm -rf "$out"
mkdir -p "$out"

# Every temporary file of the run (homes, drives, the program's own) lives under one folder.
work=$(mktemp -d /tmp/quelto-e2e.XXXXXX)
xvfb=""
group=""
ended=""
fifo=$out/display.fifo
# Processes of the run's group still running (not ended and waiting to be reaped).
running_in_group() {
  ps -e -o pgid=,pid=,stat=,args= | awk -v g="$group" '$1 == g && $3 !~ /^Z/ { $1 = ""; $3 = ""; print }'
}
cleanup() {
  # The scenarios stop what they start; this catches what a failed or interrupted run left.
  if [[ -n $group ]]; then
    # The accessibility bus is started by the session bus on demand, not by the scenarios.
    left=$(running_in_group | grep -v -e at-spi -e dbus-daemon || true)
    [[ -n $ended && -n $left ]] && echo "e2e: processes left behind by the scenarios:"$'\n'"$left" >&2
    kill -TERM -- "-$group" 2>/dev/null || true
    for _ in $(seq 50); do [[ -n $(running_in_group) ]] || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -f "$fifo"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>"$out/xvfb.log" &
xvfb=$!
read -r -t 20 display <"$fifo" || { echo "e2e: Xvfb did not start (see $out/xvfb.log)" >&2; exit 1; }

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  files=("$here"/scenarios/*.test.mjs)
fi

# The scenarios share the service port, so they run one file at a time. setsid puts the whole
# run (bus, node, driver, program) in one process group that cleanup can stop.
TMPDIR="$work" DISPLAY=":$display" NO_AT_BRIDGE=1 \
  QUELTO_E2E_PROGRAM="$program" QUELTO_E2E_STAND_IN="$stand_in" QUELTO_E2E_ORIGIN="$origin" \
  QUELTO_E2E_OUT="$out" QUELTO_E2E_CLOSE_WINDOW="$close_window" QUELTO_E2E_LAUNCHER="$here/program.sh" \
  setsid dbus-run-session -- node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" &
group=$!
status=0
wait "$group" || status=$?
ended=yes
exit "$status"
