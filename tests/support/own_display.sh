#!/bin/sh
# Runs a test program on an X display of its own: a fresh Xvfb on a free
# display number, ready before the program starts and ended after it, so
# that window tests run side by side without sharing windows, focus or keys.
# Listing the tests (--gtest_list_tests) needs no display.
#
#   tests/support/own_display.sh PROGRAM [ARGUMENTS...]
set -u
for word in "$@"; do
  [ "$word" = "--gtest_list_tests" ] && exec "$@"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/nf-display-XXXXXX") || exit 1
xvfb=
finish() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap 'finish; exit 129' HUP
trap 'finish; exit 130' INT
trap 'finish; exit 143' TERM

# Xvfb writes its display number into the pipe once it accepts connections
# (-noreset: SDL's probe connection must not reset it); the read waits for
# that line, or for the end of the pipe when Xvfb fails.
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
read -r number <"$dir/display" || number=
if [ -z "$number" ]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  finish
  exit 1
fi

DISPLAY=:$number
export DISPLAY
"$@"
status=$?
finish
exit $status
