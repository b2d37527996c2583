#!/usr/bin/env bash
# Starts a program, waits until its tray menu is on the session bus, chooses "Esci" there as a
# tray host does when the user clicks it, and exits with the program's own exit status:
#   quit_from_tray.sh [--wait SECONDS] COMMAND [ARGS...]
# COMMAND is the program, or a script that starts it as its child (scripts/run); the tray is waited
# for 60 s, or SECONDS (a script may build the program first).
# Needs a display and a session bus (tests/shell/with_display.sh gives both).
set -euo pipefail

wait_seconds=60
if [[ ${1:-} == --wait ]]; then
  wait_seconds=$2
  shift 2
fi

call() { gdbus call --session "$@" 2>/dev/null; }

"$@" &
program=$!

# Prints "BUS-NAME MENU-PATH ENTRY-ID" of the program's "Esci" once its tray menu is exported.
find_esci() {
  local names name pid path id
  names=$(call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'") || return 1
  for name in $names; do
    pid=$(call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | grep -oP 'uint32 \K[0-9]+') || continue
    [[ $pid == "$program" || $(ps -o ppid= -p "$pid" | tr -d ' ') == "$program" ]] || continue
    for path in $(gdbus introspect --session --dest "$name" --object-path /org/ayatana/NotificationItem \
      --recurse 2>/dev/null | grep -o 'node /org/ayatana/NotificationItem/[A-Za-z0-9_]*/Menu' | cut -d' ' -f2); do
      # Entry ids are given out at run time: read them from the layout, by label.
      id=$(call --dest "$name" --object-path "$path" --method com.canonical.dbusmenu.GetLayout -- 0 -1 "['label']" |
        grep -oP "\(\K\d+(?=, \{'label': <'Esci'>\})") || continue
      echo "$name $path $id"
      return 0
    done
  done
  return 1
}

esci=""
for _ in $(seq $((wait_seconds * 5))); do
  kill -0 "$program" 2>/dev/null || break
  esci=$(find_esci) && break
  sleep 0.2
done
if [ -z "$esci" ]; then
  kill "$program" 2>/dev/null && echo "quit_from_tray: no \"Esci\" in the program's tray menu within $wait_seconds s" >&2
  status=0
  wait "$program" || status=$?
  echo "quit_from_tray: the program ended with status $status" >&2
  exit 1
fi
read -r name path id <<<"$esci"
call --dest "$name" --object-path "$path" --method com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null

for _ in $(seq 300); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if kill "$program" 2>/dev/null; then
  echo "quit_from_tray: the program was still running 30 s after \"Esci\"" >&2
  wait "$program" || true
  exit 1
fi
status=0
wait "$program" || status=$?
exit "$status"
