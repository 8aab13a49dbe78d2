# SPDX-License-Identifier: GPL-3.0-or-later
# Shell helpers the scripts share; sourced, never run.

# configure_and_build SOURCE BUILD JOBS [CONFIGURE-OPTION...] [-- BUILD-OPTION...] configures the
# build folder BUILD from SOURCE the first time (with Ninja where there is one), so an existing
# folder keeps its options, then builds it with JOBS jobs; the options after -- go to the build
# (a --target, say).
configure_and_build() {
  local source=$1 build=$2 jobs=$3
  shift 3
  local configure=() generator=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    configure+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$source" -B "$build" "${generator[@]}" "${configure[@]}"
  fi
  cmake --build "$build" -j"$jobs" "$@"
}

# The virtual display of the scripts that show windows (run, screenshot, e2e-grab).
#
# start_virtual_display LOG [WIDTHxHEIGHT] starts Xvfb on a display number the server picks
# itself, waits until it accepts clients and sets DISPLAY and VIRTUAL_DISPLAY_PID; it fails when
# the server does not come up. -noreset keeps the server as it is when its last client leaves:
# without it, a probe's disconnect resets the server, and a program connecting just then is
# refused. The server runs in a session of its own, so a terminal's Ctrl+C reaches only the
# calling script, which decides the order in which things stop.
start_virtual_display() {
  local log=$1 size=${2:-1280x1024} ready number=
  ready=$(mktemp "${TMPDIR:-/tmp}/virtual-display.XXXXXX")
  # The server writes its display number, with a newline, once it accepts connections.
  setsid Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$ready" >"$log" 2>&1 &
  VIRTUAL_DISPLAY_PID=$!
  for _ in $(seq 300); do
    if [ "$(wc -l <"$ready")" -ge 1 ]; then
      number=$(head -1 "$ready")
      break
    fi
    kill -0 "$VIRTUAL_DISPLAY_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$number" ]; then
    echo "Xvfb did not come up (see $log)" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

# Starts openbox, its log in the folder $1: every window gets a title bar to move it by, and
# Lumenta's main window can take the whole screen. Sets wm_pid. (`xwd -root` shows a Qt window
# that lies over another one as black on this display; a VNC viewer shows it as it is.)
start_window_manager() {
  setsid openbox >"$1/openbox.log" 2>&1 &
  wm_pid=$!
}
