#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the program out against a local POP3 server with a sample mailbox.
# Usage: scripts/demo.sh [build-dir [data-dir]]   (make demo builds first, then runs this)
#
# Fills a data folder (data/demo by default, outside the build folder so
# make clean leaves it) with files that point the program at the demo
# server, in Read-only mode so the sample mail stays. The server stops when
# the program exits.
set -euo pipefail

build=${1:-build/default}
program=$build/app/kestrova
server=$build/bench/kestrova_demo_server
demo=${2:-data/demo}

for f in "$program" "$server"; do
  if [ ! -x "$f" ]; then
    echo "demo.sh: $f is missing; build first (make demo)" >&2
    exit 1
  fi
done
mkdir -p "$demo"

# The server stops when its stdin closes, so it also goes when this script
# is killed outright.
coproc SERVER { exec "$server"; }
server_pid=$SERVER_PID
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

port='' user='' password=''
while [ -z "$password" ] && IFS='=' read -r -t 30 key value <&"${SERVER[0]}"; do
  case $key in
    port) port=$value ;;
    user) user=$value ;;
    password) password=$value ;;
  esac
done
if [ -z "$port" ] || [ -z "$user" ] || [ -z "$password" ]; then
  echo "demo.sh: the demo server did not start" >&2
  exit 1
fi

# Data files: one value or entry a line, CR LF line ends.
write_lines() {
  local file=$1
  shift
  printf '%s\r\n' "$@" > "$demo/$file"
}
# User id, password, server, timer setting 3 (10 minutes), mode 1 (Read-only).
write_lines userinfo.cfg "$user" "$password" "127.0.0.1:$port" 3 1
# These match the sample mailbox of bench/demo_server.cpp.
write_lines sender.lst alice@friends.example bob@work.example
write_lines maillist.lst hiking@lists.example.org
write_lines stamp.lst "Kq7wZp3x 12/31/2099"

echo "Demo: $program --data-dir $demo against 127.0.0.1:$port (user $user, Read-only mode)"
status=0
"$program" --data-dir "$demo" || status=$?
exit "$status"
