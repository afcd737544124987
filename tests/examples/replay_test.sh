#!/usr/bin/env bash
# Replays an example app headless: the real emulator on the virtual clock
# with scripted keys, the real davok host, and the final panel compared with
# the committed screenshot.
#
#   replay_test.sh EMULATOR DAVOK APPDIR KEYS EXPECTED.png
# DAVOK_UPDATE_EXPECTED=1 writes the final panel to EXPECTED.png instead.
set -uo pipefail
emulator=$1 host=$2 app=$3 keys=$4 expected=$5
name=$(basename "$app")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/davok-replay-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp -r "$app" "$tmp/app"       # the app writes its debug log into its folder
rm -f "$tmp/app/davok_debug.txt"
read -r -a launcher <<<"${DAVOK_TEST_LAUNCHER:-}"

# The emulator creates the fixed SysV semaphore and segment: one user at a time.
exec 9>/tmp/davok-sysv-keys.lock
flock 9

args=(--display "$tmp/display" --virtual-clock --keys "$keys" --exit-when-idle
      --screenshot "$tmp/final.png" --diff "$tmp/diff.png" --trace "$tmp/trace.txt")
# Anti-aliased text may land one gray level apart on another build of FreeType
# (the ARM build's does at a few pixels); anything drawn wrongly differs by more.
[ -z "${DAVOK_UPDATE_EXPECTED:-}" ] && args+=(--expect "$expected" --tolerance 1)
timeout 120 "${launcher[@]}" "$emulator" "${args[@]}" 2>"$tmp/emulator.err" &
emu=$!
for _ in $(seq 500); do [ -S "$tmp/display" ] && break; sleep 0.02; done
( cd "$tmp/app" && DAVOK_ROOT="$tmp/app" NXDISPLAY="$tmp/display" \
    GDFONTPATH=/usr/share/fonts/truetype/dejavu DAVOK_CLOCK_START=12:34:56 \
    exec timeout 120 "${launcher[@]}" "$host" ) 2>"$tmp/host.err"
host_status=$?
wait "$emu"
emu_status=$?

status=0
if [ $host_status -ne 0 ] || [ -s "$tmp/host.err" ]; then
  echo "FAIL: davok ended with status $host_status; its standard error:"; cat "$tmp/host.err"
  status=1
fi
if [ $emu_status -ne 0 ]; then
  echo "FAIL: davok-emulator ended with status $emu_status:"; cat "$tmp/emulator.err"
  if [ -f "$tmp/diff.png" ]; then
    cp "$tmp/diff.png" "$PWD/$name-diff.png"; cp "$tmp/final.png" "$PWD/$name-final.png"
    echo "difference image: $PWD/$name-diff.png, final panel: $PWD/$name-final.png"
  fi
  status=1
fi
if [ $status -eq 0 ] && [ -n "${DAVOK_UPDATE_EXPECTED:-}" ]; then
  cp "$tmp/final.png" "$expected"
  echo "wrote $expected"
fi
[ $status -eq 0 ] && echo "PASS: $name: $(grep -c ' op=142 ' "$tmp/trace.txt") prints, final panel as expected"
exit $status
