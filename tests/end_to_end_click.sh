#!/usr/bin/env bash
# Starts the real program under a virtual X display in a temporary working folder holding the
# example slips, clicks its start button with xdotool, and checks the cleaned slip, the console
# lines and, read from a screenshot by OCR, the summary that the window shows. Usage: end_to_end_click.sh PROGRAM EXAMPLE_ASSETS EXPECTED_CLEANED_SLIP
set -euo pipefail
program=$1 assets=$2 expected=$3

work=$(mktemp -d /tmp/slip-click-XXXXXX)
xvfb_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "end-to-end: $*" >&2; [[ -f $work/console.txt ]] && sed 's/^/  console: /' "$work/console.txt" >&2; exit 1; }

# Xvfb picks a free display number itself and writes it to the given descriptor.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM

# One press in a fresh working folder, in the given look: "default", or "dark" (Qt's GTK platform
# theme with the dark Adwaita theme, as on a dark GNOME-like desktop). The slips are the example
# slips under the name given ("Quorel EDI Week 42 2021-EDI-Pakbon" unless another week's).
press_in_look() {
  local look=$1 name=${2:-Quorel EDI Week 42 2021-EDI-Pakbon} folder="$work/$1-${2:-fixed}"
  folder=${folder// /_}
  mkdir -p "$folder/assets"
  cp "$assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt" "$folder/assets/${name}_GEDAAN.txt"
  cp "$assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt" "$folder/assets/${name}_NIEUW.txt"
  local cleaned="$folder/assets/$name.txt"
  local theme=()
  [[ $look == dark ]] && theme=(env QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark)
  (cd "$folder" && exec env XDG_CONFIG_HOME="$work/config" "${theme[@]}" "$program") 2> "$work/console.txt" &
  app_pid=$!

  local window
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" --name "^QUOREL - verwijder verwerkte items$" | head -n1)
  [[ -n $window ]] || fail "the window did not appear ($look look)"
  eval "$(xdotool getwindowgeometry --shell "$window")" # WIDTH, HEIGHT
  # The round button sits 16 pixels in from the lower right corner and is 56 pixels across.
  xdotool mousemove --window "$window" $((WIDTH - 16 - 28)) $((HEIGHT - 16 - 28)) click 1

  for _ in $(seq 100); do grep -qx "Ready..." "$work/console.txt" && break; sleep 0.1; done
  grep -qx "Ready..." "$work/console.txt" || fail "no 'Ready...' on the console ($look look)"
  grep -qx "Not found: 8712345000998" "$work/console.txt" || fail "no 'Not found' line ($look look)"
  cmp -s "$cleaned" "$expected" || fail "the cleaned slip differs from $expected ($look look)"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the press ($look look)"

  # What the operator sees: the screenshot, enlarged (and, in the dark look, turned to dark on
  # light) for the OCR, must show the summary. The OCR may read the separators "·" as other
  # marks and break lines anywhere, so white space is dropped before comparing; the random
  # name of the working folder is left out, too.
  local summary="Removed3itemgroups.1notfound.writtento/tmp/.*/assets/${name// /}.txt"
  local negate=()
  [[ $look == dark ]] && negate=(-negate)
  shows_summary() { tr -d ' \n' < "$work/window.txt" | grep -q -- "$summary"; }
  for _ in $(seq 5); do
    import -window "$window" "$work/window.png"
    # Read as one block, line by line, without the round button's column (the summary keeps
    # clear of it): left to its own layout analysis, the OCR may take the badge and the "+" for
    # columns of their own and read the summary's lines out of order.
    convert "$work/window.png" -crop "$((WIDTH - 88))x${HEIGHT}+0+0" +repage "${negate[@]}" \
      -resize 300% -colorspace Gray "$work/window-large.png"
    tesseract "$work/window-large.png" "$work/window" --psm 6 >/dev/null 2>&1
    shows_summary && break
    sleep 0.5
  done
  shows_summary || fail "the window does not show the summary ($look look); it reads: $(cat "$work/window.txt")"
  kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true
  app_pid=
}

press_in_look default
# This week's slips, under the names an operator's system gives them.
press_in_look default "Quorel EDI Week 51 2026-EDI-Pakbon"
if [[ -n $(find /usr/lib -path '*qt6/plugins/platformthemes/libqgtk3.so' -print -quit 2>/dev/null) ]]; then
  press_in_look dark
  echo "end-to-end: clicked the button in the default and the dark look, and on a Week 51 pair; cleaned slips, console lines and summaries as expected"
else
  echo "end-to-end: clicked the button; cleaned slip, console lines and summary as expected (no GTK platform theme for the dark look)"
fi
