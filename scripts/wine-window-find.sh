# shellcheck shell=bash
# Sourced by the scripts that drive a program's windows under Wine.
#
# wine_window PID CAPTION SECONDS: prints the X window of process PID whose
# caption is exactly CAPTION once it is on the screen, waiting up to SECONDS;
# fails when none comes up. xdotool's own --name cannot find Wine's Chinese
# captions (it matches the legacy name property, which Wine does not write in
# UTF-8), and its conditions are alternatives unless --all is given; so the
# process's windows are listed and their names compared here.
wine_window() {
  local pid=$1 caption=$2 tries=$(($3 * 10)) window
  while [ "$tries" -gt 0 ]; do
    for window in $(xdotool search --all --onlyvisible --pid "$pid" --class . 2>/dev/null); do
      if [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$caption" ]; then
        echo "$window"
        return 0
      fi
    done
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}
