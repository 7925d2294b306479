#!/usr/bin/env bash
# own-x-server.sh COMMAND [ARGS...]
# Runs COMMAND on a virtual X server of its own, started for it and stopped
# after it. Test programs whose windows take the keyboard focus, receive
# injected keys or answer message boxes by walking the window tree would
# disturb each other on a shared server; each on its own server they can run
# side by side. The server picks a free display number itself (-displayfd),
# so parallel starts never race for one.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
  # Without its server the command's display cases would skip and count as
  # passed: the case fails instead, saying why.
  echo "own-x-server.sh: Xvfb is not installed (Debian: apt-get install xvfb); cannot run $*" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quern-x.XXXXXX")
server=
child=
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    # The command and whatever it started (a game a test runs) form one group.
    kill -- "-$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
number=
read -r number <"$dir/display"
if [ -z "$number" ]; then
  echo "own-x-server.sh: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
# Mesa's software rasteriser starts a thread for every core by default; with
# several of these commands side by side, each with as many threads as there
# are cores, they mostly wait on one another. Two each keep the cores busy.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
# The command runs in the background so that a stop (CTest's at a time limit,
# or Ctrl+C) reaches the traps at once: a foreground command would hold them
# until it ended, and its program and server would outlive the stop. Job
# control gives it a process group of its own, which the stop ends whole.
set -m
"$@" &
child=$!
set +m
wait "$child"
status=$?
child=
exit "$status"
