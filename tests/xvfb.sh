# Sourced by the shell tests that run Marrowby on a real X server.
#
#   at_exit COMMAND...        run COMMAND when the test ends, however it ends
#                             (the last one registered runs first)
#   end_at_exit PID           kills the background job PID when the test ends,
#                             if it is still running then as a job of this
#                             shell: one that has ended and been reaped is
#                             left alone, as its number may by then be
#                             another process's
#   end_job PID               the same, now
#   xvfb_start WORK [SCREEN]  an X server of the test's own on a free display,
#                             checked to answer; exports DISPLAY and a private
#                             XDG_RUNTIME_DIR under WORK; stopped at exit
#   xvfb_window NAME [SECS]   the id of the first visible window whose name
#                             matches NAME, waiting at most SECS (20)
#   wait_until SECS COMMAND...  polls COMMAND until it succeeds, at most SECS
#
# Every wait is bounded: a test that fails says what it waited for instead
# of hanging until CTest's timeout.

_exit_actions=()
_run_exit_actions() {
  local i
  for ((i = ${#_exit_actions[@]} - 1; i >= 0; i--)); do eval "${_exit_actions[i]}" || true; done
}
at_exit() { _exit_actions+=("$*"); }
end_at_exit() { at_exit "end_job $1"; }
end_job() {
  # The shell's own table of its jobs knows whether the number is still
  # that job's: a job it has reaped is no longer listed as running.
  jobs -rp | grep -qx "$1" || return 0
  kill -KILL "$1" 2> /dev/null
  wait "$1" 2> /dev/null || true
}
trap _run_exit_actions EXIT
# A signal ends the test through its exit actions too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

_xvfb_pid=
_xvfb_stop() {
  [[ -n $_xvfb_pid ]] || return 0
  jobs -rp | grep -qx "$_xvfb_pid" || return 0
  kill "$_xvfb_pid" 2> /dev/null || return 0
  wait_until 5 eval '! kill -0 "$_xvfb_pid" 2> /dev/null' || kill -KILL "$_xvfb_pid" 2> /dev/null
  wait "$_xvfb_pid" 2> /dev/null || true
}

xvfb_start() {
  local work=$1 screen=${2:-1024x768x24}
  local number=$work/xvfb.display log=$work/xvfb.log
  # -displayfd: the server picks a free display and writes its number
  # once it accepts connections.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3> "$number" > "$log" 2>&1 &
  _xvfb_pid=$!
  at_exit _xvfb_stop
  if ! wait_until 10 grep -qs '^[0-9][0-9]*$' "$number"; then
    echo "FAIL: Xvfb gave no display number within 10 s: $(cat "$log")" >&2
    return 1
  fi
  export DISPLAY=:$(head -1 "$number")
  if ! timeout 10 xdpyinfo > /dev/null 2>> "$log"; then
    echo "FAIL: the X server on $DISPLAY does not answer: $(cat "$log")" >&2
    return 1
  fi
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

xvfb_window() {
  local name=$1 seconds=${2:-20} id
  id=$(timeout "$seconds" xdotool search --sync --onlyvisible --name "$name" 2> /dev/null |
         head -1) || true
  if [[ -z $id ]]; then
    echo "FAIL: no window named '$name' within $seconds s" >&2
    return 1
  fi
  echo "$id"
}
