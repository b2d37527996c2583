#!/usr/bin/env bash
# Runs a command against a private X server and session bus, as a desktop would give them:
#   with_display.sh COMMAND [ARGS...]
# Xvfb picks a free display itself (-displayfd); both go when the command ends.
set -euo pipefail
exec 3< <(true)  # placeholder so fd 3 exists for the read below
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 20 display <"$fifo" || { echo "with_display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export NO_AT_BRIDGE=1
# No exec: the trap must still stop Xvfb afterwards.
dbus-run-session -- "$@"
