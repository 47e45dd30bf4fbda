#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready to show the update window on an X
# server without a window manager, and keeps its wineserver up (stop it with
# `wineserver -k`):
#   - "宋体"/"SimSun", the window's font, drawn with WenQuanYi Micro Hei
#     (fonts-wqy-microhei): Wine's own choice among the Chinese fonts has
#     12-pixel bitmaps that lose strokes;
#   - Wine draws the frame and the caption itself (no window manager).
# Set DISPLAY first: the X server the prefix's services start with is the one
# its windows appear on.
# The settings go in as a UTF-16 registry file: a command-line argument in
# Chinese reaches `wine reg` garbled when this shell's locale cannot encode it.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries or file associations written into $HOME.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

mkdir -p -- "$WINEPREFIX"
# The server outlives this script: its output must hold no pipe open.
wineserver -p >/dev/null 2>&1
env LC_ALL=zh_CN.UTF-8 wine wineboot --init >"$WINEPREFIX.log" 2>&1

settings=$WINEPREFIX/window-settings.reg
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
  '"宋体"="WenQuanYi Micro Hei"' '"SimSun"="WenQuanYi Micro Hei"' '' \
  '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '"Decorated"="N"' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$settings"
wine regedit /S "$settings" >>"$WINEPREFIX.log" 2>&1
