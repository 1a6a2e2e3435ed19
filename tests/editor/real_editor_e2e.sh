#!/usr/bin/env bash
# End-to-end run of the real editor executable against one emulated board.
#
#   real_editor_e2e.sh EDITOR LAUNCHER CLOSE_HELPER OUT_DIR
#
# Starts EDITOR (ZEBeditor610J) on a virtual X display under LAUNCHER (zeb-sim-run) with
# one board, answers the start-up question Yes, waits for the main window and writes its
# screenshot to OUT_DIR/editor-real-main.png, closes the main window the way a window
# manager's close button does (CLOSE_HELPER sends WM_DELETE_WINDOW) and answers the
# confirmation Yes. Then checks that the editor ended with status 0 and, from the
# launcher's report, that board 0 received the seven register writes of REG_INIT followed
# by the 704 word writes of AREA_CLEAR, then the word typed into the Do area window with
# xdotool (1234h at 080h), and nothing refused.
#
# Exit status: 0 passed, 1 failed, 77 skipped (a needed X tool is not installed).
# Leaves in OUT_DIR: editor-real.log (the editor's output), editor-real-report.txt.
set -euo pipefail

readonly SKIP=77
# What board 0 must have received: REG_INIT's registers 580h, 58Eh, 58Ah, 58Ch, 584h,
# 586h, 588h in that order, then the chip's memory areas from 000h to 57Eh word by word.
# In the notation of the launcher's --report, writes to ascending consecutive words
# merge into FIRST-LAST, so 58Ah, 58Ch show as 58A-58C and 584h, 586h, 588h as 584-588.
# Last, the word typed into the Do area window.
readonly EXPECTED_WRITES=580,58E,58A-58C,584-588,000-57E,080
readonly EXPECTED_WRITE_COUNT=712

# Word 0 of the Do area window in the main window's pixels: the top bar is 35 high; the
# Do window stands at 297, 3 in the client area below it, its border is 4 wide and its
# title bar 24 high, and its value area starts at 42, 26 in its client area.
readonly DO_WORD0_X=$((297 + 4 + 42 + 3)) DO_WORD0_Y=$((35 + 3 + 24 + 26 + 3))

# The message dialog's Yes button in twips (ZebEditor610_USB_MsgBox::layoutFor): 1455 wide,
# 735 high, its right edge 400 left of the dialog's centre, its top 1100 below the top of
# a two-line dialog and 800 below that of a one-line dialog. 15 twips to a pixel.
readonly BUTTON_W=1455 BUTTON_H=735 BUTTON_GAP_HALF=400 TOP_TWO_LINES=1100 TOP_ONE_LINE=800

if [[ ${1-} != --inner ]]; then
  if (($# != 4)); then
    echo "usage: $0 EDITOR LAUNCHER CLOSE_HELPER OUT_DIR" >&2
    exit 2
  fi
  for tool in xvfb-run xdotool import identify; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (packages xvfb, xdotool, imagemagick)"
      exit "$SKIP"
    fi
  done
  for f in "$1" "$2" "$3"; do
    [[ -x $f ]] || { echo "FAIL: $f is missing; build it first" >&2; exit 1; }
  done
  out=$(cd "$4" && pwd)
  # xvfb-run ends the X server when the inner part ends, however it ends.
  exec xvfb-run -a -s '-screen 0 1920x1200x24 -dpi 96' bash "$0" --inner "$1" "$2" "$3" "$out"
fi

# ---- Inside the virtual display. ----
editor=$2 launcher=$3 close_window=$4 out=$5
log=$out/editor-real.log
report=$out/editor-real-report.txt
shot=$out/editor-real-main.png
rm -f "$report" "$shot"
unset QT_QPA_PLATFORM

"$launcher" --boards 1 --report "$report" -- "$editor" >"$log" 2>&1 &
launcher_pid=$!

running() { kill -0 "$launcher_pid" 2>/dev/null; }

# Waits up to $2 seconds for the launcher to end.
wait_end() {
  local deadline=$((SECONDS + $1))
  while running && ((SECONDS < deadline)); do sleep 0.1; done
  ! running
}

# On any exit: a launcher still running gets SIGTERM, which it passes on to the editor;
# if that does not end them, both are killed.
cleanup() {
  if running; then
    kill -TERM "$launcher_pid" 2>/dev/null || true
    if ! wait_end 10; then
      pkill -KILL -P "$launcher_pid" 2>/dev/null || true
      kill -KILL "$launcher_pid" 2>/dev/null || true
    fi
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  echo "--- editor output ($log):" >&2
  cat "$log" >&2 || true
  exit 1
}

# Prints the id of the first visible window whose title matches the regular expression $1,
# waiting up to $2 seconds for it.
wait_window() {
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    running || fail "the editor ended while waiting for the window '$1'"
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  fail "no window '$1' after $2 s"
}

visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# Clicks Yes in the message dialog $1 (titled $2) whose buttons sit $3 twips below its
# top, and waits until the dialog is gone. Clicks again if a click was lost, for example
# because it came before the dialog was ready for input.
click_yes() {
  local dialog=$1 title=$2 top=$3 attempt deadline width x y
  for attempt in 1 2 3; do
    width=$(xdotool getwindowgeometry --shell "$dialog" | sed -n 's/^WIDTH=//p')
    [[ $width =~ ^[0-9]+$ ]] || fail "no geometry for the dialog '$title'"
    x=$(((width * 15 / 2 - BUTTON_GAP_HALF - BUTTON_W / 2) / 15))
    y=$(((top + BUTTON_H / 2) / 15))
    xdotool mousemove --window "$dialog" "$x" "$y" click 1
    deadline=$((SECONDS + 5))
    while ((SECONDS < deadline)); do
      visible "$title" || return 0
      running || return 0
      sleep 0.1
    done
    echo "the dialog '$title' is still open after click $attempt on Yes" >&2
  done
  fail "Yes in the dialog '$title' did not close it"
}

# 1. The opening screen shows for 7 s, then the start-up question.
question_title='^ 選択してください $'
question=$(wait_window "$question_title" 40)
click_yes "$question" "$question_title" "$TOP_TWO_LINES"

# 2. The main window, after the initialisation.
main_title='^ ZEBeditor610J for ZEB-U610$'
main=$(wait_window "$main_title" 30)

# Screenshot once the window has drawn its contents: a window not yet painted shows in
# one or two colours, the painted one (pictures, text, frames) in many.
deadline=$((SECONDS + 15))
colours=0
while ((SECONDS < deadline)); do
  if import -window "$main" "$shot" 2>/dev/null; then
    colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
    ((colours >= 16)) && break
  fi
  sleep 0.2
done
((colours >= 16)) || fail "the main window shows only $colours colours after 15 s (see $shot)"
echo "screenshot of the main window: $shot"

# 3. Type a word: a press on word 0 of the Do area window, then four hex digits; the
# fourth writes the word. Without a window manager the editor gets the keyboard focus
# only when it is given it.
xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
xdotool mousemove --window "$main" "$DO_WORD0_X" "$DO_WORD0_Y" click 1
sleep 0.3
xdotool key 1 2 3 4
# The write is made at once; give the editor a moment before the close.
sleep 0.5

# 4. Close the main window and confirm.
"$close_window" "$main" || fail "could not ask the main window to close"
confirm_title='^ ZEBeditor610J for ZEB-U610 $'
confirm=$(wait_window "$confirm_title" 15)
click_yes "$confirm" "$confirm_title" "$TOP_ONE_LINE"
wait_end 20 || fail "the editor did not end within 20 s after the confirmed close"
status=0
wait "$launcher_pid" || status=$?
((status == 0)) || fail "the editor ended with status $status"

# 5. What board 0 received.
[[ -s $report ]] || fail "the launcher wrote no report"
echo "board report ($report):"
cat "$report"
line=$(grep '^board=0 ' "$report" || true)
[[ -n $line ]] || fail "no line for board 0 in the report"
declare -A field
for item in $line; do field[${item%%=*}]=${item#*=}; done
problems=()
[[ ${field[failed]-} == 0 ]] || problems+=("requests not carried out: ${field[failed]-?}")
[[ ${field[lost]-} == 0 ]] || problems+=("requests missing from the log: ${field[lost]-?}")
[[ ${field[writes]-} == "$EXPECTED_WRITES" ]] ||
  problems+=("word writes ${field[writes]-?}, expected $EXPECTED_WRITES")
# Every write is one of the word writes above: no block writes, and the count matches.
[[ ,${field[commands]-}, == *,11:$EXPECTED_WRITE_COUNT,* ]] ||
  problems+=("commands ${field[commands]-?}, expected 11:$EXPECTED_WRITE_COUNT")
[[ ,${field[commands]-}, != *,22:* ]] || problems+=("block writes: ${field[commands]}")
((${#problems[@]} == 0)) || fail "board 0: $(printf '%s; ' "${problems[@]}")"
echo "PASS: board 0 opened, start-up question answered Yes, a word typed, $EXPECTED_WRITE_COUNT writes in order, confirmed close"
