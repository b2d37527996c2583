#!/bin/sh
# WebKitWebDriver starts this in place of the program: it runs the program with the driver's
# arguments and environment, and records its process id, standard error and exit status in
# $QUELTO_E2E_RUN_DIR for the scenarios (the driver reports none of them).
"$QUELTO_E2E_PROGRAM" "$@" 2>"$QUELTO_E2E_RUN_DIR/stderr" &
child=$!
echo "$child" >"$QUELTO_E2E_RUN_DIR/pid"
# The driver stops the browser it started by signal: pass it on instead of leaving the program behind.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" >"$QUELTO_E2E_RUN_DIR/status.tmp" && mv "$QUELTO_E2E_RUN_DIR/status.tmp" "$QUELTO_E2E_RUN_DIR/status"
