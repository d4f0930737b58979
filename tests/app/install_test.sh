#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix, checks what lands there, and
# runs the installed program as a user who may not write the prefix, with a
# fresh home and without a display.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
umask 022

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
expect_status() {  # expected, label, command...
  local want=$1 label=$2 got=0
  shift 2
  "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$want" ] || fail "$label: exit $got, expected $want; stderr: $(cat "$work/err")"
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# --- what is installed -----------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
id=io.github.kestrova.Kestrova
expected=(
  "bin/kestrova"
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml"
  "share/man/man1/kestrova.1"
  "share/doc/kestrova/copyright"
  "share/doc/kestrova/README.md"
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a PNG of that size"
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from the expected ones"
[ -x "$prefix/bin/kestrova" ] || fail "the program is not executable"
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --strict "$prefix/share/metainfo/$id.metainfo.xml" >"$work/as" 2>&1 ||
  fail "metainfo: $(cat "$work/as")"

# --- the installed program, run by a user who may not write there ------------
home=$work/home
mkdir -p "$home"
chmod -R a-w "$prefix"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # root may write anywhere: the program runs as nobody instead.
  chown nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
program=(env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$home"
  "${as_user[@]}" "$prefix/bin/kestrova")
kestrova() { (cd "$work" && exec "${program[@]}" "$@"); }
# In the background, $! is then the program itself.
start_window() { (cd "$work" && exec "${program[@]}") >"$1" 2>&1 & }
data=$home/.local/share/kestrova

expect_status 0 "--version" kestrova --version
grep -qx "kestrova [0-9.]*" "$work/out" || fail "--version printed: $(cat "$work/out")"
expect_status 0 "--help" kestrova --help
grep -qx "Data folder: $data/" "$work/out" || fail "--help names another folder: $(cat "$work/out")"
expect_status 2 "an unknown option" kestrova --run-once --bogus
expect_status 2 "--read-only without --run-once" kestrova --read-only

# The first run: the files appear in the user's data folder, and the
# placeholder server cannot be reached.
expect_status 1 "--run-once with the placeholder server" kestrova --run-once
for name in stamp.lst sender.lst maillist.lst userinfo.cfg stmpinfo.cfg; do
  [ -f "$data/$name" ] || fail "$name was not created in $data"
done
[ "$(stat -c %a "$data")" = 700 ] || fail "$data is not for its user alone"
# A failed run prints no verdict, only the summary that says so.
grep -qv '^Summary: ' "$work/out" && fail "a failed run printed verdicts: $(cat "$work/out")"
grep -q '^Summary: the run did not complete' "$work/out" || fail "a failed run printed no summary: $(cat "$work/out")"

# A folder in use: the window or another run holds the lock.
exec 9<"$data/kestrova.lock"
flock -n 9 || fail "could not take the lock for the busy case"
expect_status 3 "--run-once on a busy folder" kestrova --run-once
flock -u 9
exec 9<&-

# --- the window: one per data folder ----------------------------------------
export QT_QPA_PLATFORM=offscreen
held() { ! flock -n "$data/kestrova.lock" true; }
wait_until() {  # seconds, command...
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

start_window "$work/first.log"
first=$!
pids+=("$first")
wait_until 30 held || fail "the window did not take the data folder"
expect_status 0 "a second start hands over" timeout 30 "${program[@]}"
kill -0 "$first" 2>/dev/null || fail "the first window ended: $(cat "$work/first.log")"
kill -TERM "$first"
wait "$first" || true  # start-up may not have reached its signal handlers yet
pids=()

# A window started while a headless run holds the folder waits for it.
exec 9<"$data/kestrova.lock"
flock -n 9 || fail "the lock is still held after the window ended"
start_window "$work/waiting.log"
waiting=$!
pids+=("$waiting")
sleep 1
kill -0 "$waiting" 2>/dev/null || fail "the window did not wait for the folder: $(cat "$work/waiting.log")"
flock -u 9
exec 9<&-
wait_until 30 held || fail "the waiting window did not take the folder once it was free"
kill -TERM "$waiting"
wait "$waiting" || true
pids=()

[ "$fails" -eq 0 ] && echo "install test passed"
exit "$fails"
