# Sourced by scripts/run and scripts/screenshot: a virtual X display and a small window manager,
# each in a session of its own, so that a terminal's Ctrl+C reaches only the calling script and
# that script decides the order in which things stop.

# Sets display to the first free display number from $1 upwards.
find_free_display() {
  display=$1
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
  done
}

# Starts Xvfb on :$display with a screen of $1 (WIDTHxHEIGHT) pixels, its log in $2; sets
# xvfb_pid and DISPLAY and returns once the display answers.
start_virtual_display() {
  setsid Xvfb ":$display" -screen 0 "${1}x24" -nolisten tcp >"$2" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}

# Starts openbox, its log in the folder $1: every window gets a title bar to move it by.
# Lumenta's main window keeps its own size: grown to the whole screen (by a window rule or at
# start), it left the dialogs unpainted on this virtual display. Sets wm_pid.
start_window_manager() {
  setsid openbox >"$1/openbox.log" 2>&1 &
  wm_pid=$!
}
