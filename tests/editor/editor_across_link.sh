#!/usr/bin/env bash
# The real editor with its board only across a slower link: the emulated board (network
# running) behind ser2net with tcp(nodelay), reached through a relay on loopback that
# holds each direction back 20 ms (LINK_EACH_WAY_MS to try another), given to the
# editor only as ZEB_BOARDS.
#
#   editor_across_link.sh EDITOR LAUNCHER RELAY NETWORK_BOARD OUT_DIR
#
# Answers the start-up question No (the network keeps running), takes the main window
# twice 1.5 s apart and checks that the RUN lamp is green in both and that the Di and
# DRC values moved between them. Leaves OUT_DIR/editor-link.png, editor-link-2.png and
# editor-link.log.
#
# Exit status: 0 passed, 1 failed, 77 skipped (ser2net or a needed X tool is missing).
set -euo pipefail
readonly SKIP=77

if [[ ${1-} != --inner ]]; then
  (($# == 5)) || { echo "usage: $0 EDITOR LAUNCHER RELAY NETWORK_BOARD OUT_DIR" >&2; exit 2; }
  for tool in ser2net xvfb-run xdotool import convert compare; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
  done
  export LINK_EDITOR=$1 LINK_LAUNCHER=$2 ZEB_DEMO_RELAY=$3 LINK_NETWORK_BOARD=$4 LINK_OUT=$5
  export ZEB_DEMO_RELAY_MS=${LINK_EACH_WAY_MS:-20} ZEB_EDITOR_LANG=en
  exec xvfb-run -a -s '-screen 0 1920x1200x24 -dpi 96' "$0" --inner
fi

unset QT_QPA_PLATFORM
log=$LINK_OUT/editor-link.log
"$LINK_LAUNCHER" --boards 1 --network-running -- "$LINK_NETWORK_BOARD" "$LINK_EDITOR" >"$log" 2>&1 &
launcher_pid=$!
stop_editor() {
  if kill -0 "$launcher_pid" 2>/dev/null; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
}
trap stop_editor EXIT
fail() {
  echo "editor across the link: $*" >&2
  echo "--- editor output ($log):" >&2
  cat "$log" >&2 || true
  exit 1
}
wait_window() {
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    kill -0 "$launcher_pid" 2>/dev/null || fail "the editor ended early"
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  fail "no window '$1' after $2 s"
}
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# In the main window (no frame without a window manager): the RUN lamp at 20, 10; the
# Di and DRC value areas (235 x 106) at 343, 276 and 46, 276.
readonly LAMP_X=20 LAMP_Y=10
readonly DI_AREA=235x106+343+276 DRC_AREA=235x106+46+276

wait_window '^Openning$' 20 >/dev/null
question=$(wait_window '^ Please choose $' 20)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$question")"
# No: the right of the two buttons, 75 px right of the dialog's centre.
xdotool mousemove --window "$question" $((WIDTH / 2 + 75)) 98 click 1
main=$(wait_window '^ ZEBeditor610J for ZEB-U610$' 20)
xdotool mousemove 5 1195
sleep 2.5
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$LINK_OUT/editor-link.png"
sleep 1.5
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$LINK_OUT/editor-link-2.png"

for shot in editor-link.png editor-link-2.png; do
  lamp=$(pixel "$LINK_OUT/$shot" "$LAMP_X" "$LAMP_Y")
  [[ $lamp == 'srgb(0,255,0)' ]] || fail "the RUN lamp is $lamp in $shot, not green"
done
for area in "$DI_AREA" "$DRC_AREA"; do
  changed=$(compare -metric AE -extract "$area" "$LINK_OUT/editor-link.png" "$LINK_OUT/editor-link-2.png" null: 2>&1 || true)
  [[ $changed =~ ^[0-9]+$ && $changed -gt 0 ]] || fail "the values in $area did not move across the link ($changed)"
done
grep -q "through a relay" "$log" || fail "the board was not reached through the relay"
echo "RUN lamp green and Di and DRC moving, with the board $ZEB_DEMO_RELAY_MS ms away each way"
echo "screenshots: $LINK_OUT/editor-link.png $LINK_OUT/editor-link-2.png"
