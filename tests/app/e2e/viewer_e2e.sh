#!/usr/bin/env bash
# The viewer as a person uses it: start it from a staged folder on its own X screen, choose
# "CWIPC-SXR (Streamed)", walk the file dialog to a generated dataset, confirm, see the clouds,
# switch through the techniques, pause, step, close the window. Then open the dataset from the
# command line, step and play with key taps (one while Veltrix draws slowly), hide a camera
# and see its pixels go, close again. Exit status 0 on success.
#   viewer_e2e.sh STAGE_DIR
set -euo pipefail
stage=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${E2E_KEEP:-}" ] && trap 'cp -r "$work" /tmp/e2e-kept; cleanup' EXIT
fail() { echo "viewer_e2e: $*" >&2; [ -f "$work/log" ] && tail -20 "$work/log" >&2; exit 1; }
trap 'echo "viewer_e2e: a command failed at line $LINENO" >&2' ERR

for d in shader data lib; do ln -s "$stage/$d" "$work/$d"; done
"$stage/make-dataset" --out "$work/set" --frames 12 --color 720p 2>/dev/null || fail "make-dataset failed"

# A screen of its own, so the window size (86 % of 1366 x 768) and the layout are known.
source "$here/../../../scripts/xvfb.sh"
start_xvfb 1366x768x24 || fail "no X screen for the viewer"

# This test is about what a person sees; leaks at exit belong to the sanitizer runs of the
# unit tests, which suppress the GL driver's own.
# The recent datasets go to a folder of the test's own, not the user's.
export XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# Every wait below waits for what it needs to see, with a deadline far above what a loaded
# machine takes (frames of the software rasteriser can take seconds then), never for a time.
shot() { import -window root -crop 500x360+500+150 "$work/$1.png"; }
differs() { # pixels that differ between two shots
  compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | sed 's/ .*//' || true
}
# Mean brightness (0 to 1) of a shot.
brightness() { convert "$work/$1.png" -format "%[fx:mean]" info:; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }
# Starts the viewer with the given arguments, logging to $work/log, and waits for its window
# and its first frame (shaders and fonts are made before it): the 3D view is cleared to grey,
# a window not drawn yet is black.
start_viewer() {
  (cd "$work" && exec "$stage/veltrix" "$@") > "$work/log" 2>&1 &
  viewer_pid=$!
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --pid "$viewer_pid" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended before it showed a window"
    sleep 0.1
  done
  [ -n "$window" ] || fail "no viewer window"
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  [ "$geometry" = "1174x660" ] || fail "window is $geometry, expected 1174x660"
  for _ in $(seq 480); do
    shot first
    between "$(brightness first)" 0.3 1 && return 0
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended before it drew its window"
    sleep 0.25
  done
  fail "the viewer drew no first frame"
}
close_viewer() {
  python3 "$here/close_window.py" "$window"
  for _ in $(seq 240); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.5; done
  kill -0 "$viewer_pid" 2>/dev/null && fail "the viewer did not end after its window was closed"
  status=0
  wait "$viewer_pid" || status=$?
  viewer_pid=""
  [ "$status" -eq 0 ] || fail "the viewer ended with status $status"
}
start_viewer

# Frames can be slow on a software rasteriser: hold each press long enough to be seen.
click() { xdotool mousemove "$1" "$2" mousedown 1 sleep 0.3 mouseup 1; sleep "${3:-0.6}"; }
doubleclick() { xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1; sleep 1.2; }
# The dialog (1060 x 620) opens centred: at (57, 20) in this window. Its rows are 18 pixels
# apart from y = 81 (".."), names start 35 pixels in.
row() { echo $((81 + 18 * $1)); }

shot empty
# The baseline for "clouds appeared" is the drawn, empty grey view.
between "$(brightness empty)" 0.4 0.6 || fail "the empty 3D view is not the viewer's grey ($(brightness empty))"
click 130 70                 # source mode combo
click 120 108 1.5            # "CWIPC-SXR (Streamed)": the dialog opens
doubleclick 95 "$(row 3)"    # [D] set  (.., data, lib, set, shader)
doubleclick 110 "$(row 1)"   # [F] cameraconfig.json: confirms and loads

# Waits up to $1 seconds for the 3D view to differ from the empty window; fails with $2.
wait_for_clouds() {
  for _ in $(seq "$1"); do
    shot now
    [ "$(differs now empty)" -gt 2000 ] && return 0
    sleep 1
  done
  fail "$2"
}
wait_for_clouds 90 "no clouds appeared in the 3D view"
grep -q "Total Frame Count: 12" "$work/log" || fail "the dataset was not indexed"

# Clicks and waits until a region of the settings window (WxH+X+Y) shows the change, since
# one frame can take seconds while seven clouds are drawn in software.
# Waits until a region stops changing, so that a late frame is not taken for the next step's:
# unchanged over two new frames (the frame rate in the top right corner changes with every
# frame), or over 5 s without a frame drawn. Frames seconds apart are waited for, not
# mistaken for stillness.
frame_rate() { import -window root -crop 220x34+954+4 "$work/$1.png"; }
settle() {
  import -window root -crop "$1" "$work/settle-a.png"
  frame_rate rate-a
  local frames=0 quiet=0
  for _ in $(seq 480); do
    sleep 0.25
    import -window root -crop "$1" "$work/settle-b.png"
    frame_rate rate-b
    if [ "$(differs settle-a settle-b)" -ne 0 ]; then
      mv "$work/settle-b.png" "$work/settle-a.png"
      frames=0
      quiet=0
      continue
    fi
    if [ "$(differs rate-a rate-b)" -ne 0 ]; then
      mv "$work/rate-b.png" "$work/rate-a.png"
      frames=$((frames + 1))
    fi
    quiet=$((quiet + 1))
    { [ "$frames" -ge 2 ] || [ "$quiet" -ge 20 ]; } && return 0
  done
}
click_until() {
  settle "$3"
  import -window root -crop "$3" "$work/before.png"
  click "$1" "$2" 0.2
  for _ in $(seq 120); do
    import -window root -crop "$3" "$work/after.png"
    [ "$(differs after before)" -gt 50 ] && return 0
    sleep 0.5
  done
  fail "clicking ($1, $2) changed nothing in $3"
}
# Waits until the 3D view differs from $work/$1.png by more than $2 pixels and keeps it as
# $work/$3.png.
view_changes() {
  for _ in $(seq 240); do
    shot "$3"
    [ "$(differs "$3" "$1")" -gt "$2" ] && return 0
    sleep 0.5
  done
  return 1
}
technique() {
  click_until 130 527 250x80+0+541      # the combo opens its list
  click_until 60 "$1" 250x60+0+541      # the section below shows the new technique's text
}
shot veltrix-first
technique 556                # "Splats (Uniform)"
# Every frame after the section's text changed is the new technique's.
view_changes veltrix-first 500 splats || fail "switching from Veltrix to splats changed nothing"
technique 574                # "Naive Mesh"
view_changes splats 500 mesh || fail "switching from splats to the naive mesh changed nothing"
technique 592                # "Veltrix" again: a new renderer sets up its buffers
for _ in $(seq 120); do
  [ "$(grep -c "Initialized FrameBuffers for Veltrix" "$work/log")" -ge 2 ] && break
  sleep 1
done
[ "$(grep -c "Initialized FrameBuffers for Veltrix" "$work/log")" -ge 2 ] || fail "Veltrix was not re-created"

click_until 68 347 120x20+0+338   # "Pause" turns into " Play "
# The playback thread may still be handing over its last set to a slow renderer when the
# button changes: give it time to reach its paused iteration.
for _ in $(seq 180); do grep -q "Isnot playing!" "$work/log" && break; sleep 0.5; done
grep -q "Isnot playing!" "$work/log" || fail "pausing did not stop playback"
click_until 116 347 260x20+0+296  # "   >   ": the time slider moves one frame on

close_viewer

# Again from the command line: the dataset, Veltrix, paused at 0.1 s.
start_viewer "$work/set/cameraconfig.json" --technique veltrix --time 0.1
wait_for_clouds 90 "the dataset named on the command line did not appear"
# Waits until a region (WxH+X+Y) differs from $work/$2.png by more than $3 pixels, or by at
# most $3 with "same".
until_region() {
  for _ in $(seq 240); do
    import -window root -crop "$1" "$work/region.png"
    local d
    d=$(differs region "$2")
    if [ "${4:-}" = same ]; then [ "$d" -le "$3" ] && return 0; else [ "$d" -gt "$3" ] && return 0; fi
    sleep 0.5
  done
  return 1
}
# Keys, tapped as briefly as xdotool can: the queue keeps each for a frame of its own.
settle 260x40+0+296
import -window root -crop 260x40+0+296 "$work/at-start.png"
xdotool key Right
until_region 260x40+0+296 at-start 50 || fail "Right did not step one frame on"
settle 120x20+0+338
import -window root -crop 120x20+0+338 "$work/paused.png"
xdotool key space
until_region 120x20+0+338 paused 50 || fail "Space did not start playback"
sleep 2                      # Veltrix now draws every frame, about one a second here
xdotool key space
until_region 120x20+0+338 paused 20 same || fail "a tap on Space while Veltrix draws was lost"

# Hide camera 0: with splats (key 1: each camera's own points, where Veltrix would fill in
# from the others), fold the three sections open above "Cameras", open it (it starts closed),
# untick camera 0, see its pixels go.
shot veltrix
xdotool key 1
until_region 500x360+500+150 veltrix 2000 || fail "key 1 did not switch to splats"
# Each click waits for the window to show the last one: a frame can take seconds here, and a
# click before the fold is drawn lands on what the fold moves away. The strip watched is the
# headers' arrows and the lines' first letters: the timings further right change every frame.
headers=56x560+0+30
click_until 60 42 $headers        # fold "Source Mode"
click_until 60 68 $headers        # fold "Rendering Techique"
click_until 60 94 $headers        # fold "Performance"
click_until 60 120 $headers       # open "Cameras"
settle 500x360+500+150
shot shown
click 18 172
until_region 500x360+500+150 shown 2000 || fail "hiding camera 0 left the view as it was"
close_viewer
echo "viewer_e2e: passed"
