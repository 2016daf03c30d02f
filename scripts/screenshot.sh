#!/usr/bin/env bash
# Screenshots of lombrix under a virtual X server: the main window with the
# sample job, each parameter window, the descriptor dialog, About, Preferences,
# the progress dialog of a long run, a failed Open, a run with warnings, the
# Demux window with its details and a check's plots, also at 1.5x scale.
#   scripts/screenshot.sh [folder]     (default /tmp/shots; needs build/lombrix)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
shots=${1:-/tmp/shots}
mkdir -p "$shots"
lombrix=${LOMBRIX:-$root/build/lombrix}
[ -x "$lombrix" ] || { echo "build/lombrix is missing: run scripts/build.sh build" >&2; exit 1; }

work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Settings of this run only, never the user's.
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export DISPLAY=$display
export QT_QPA_PLATFORM=xcb

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdotool getmouselocation > /dev/null 2>&1 && break; sleep 0.1; done
if command -v openbox > /dev/null; then
    openbox > "$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 0.5
fi

shot() { sleep 0.6; import -window root "$shots/$1.png"; echo "$shots/$1.png"; }
wait_window() {  # name: waits until a window of that name is mapped, prints its id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "no window named $1" >&2
    return 1
}
close_window() {  # id: closes it as the window manager's close button does
    xdotool windowactivate --sync "$1" > /dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    sleep 0.3
}

# The main window with the sample job; its tree starts at Transport.
"$lombrix" samples/sample.cfg > "$work/lombrix.log" 2>&1 &
pids+=($!)
main=$(wait_window "LOMBRIX - ")
xdotool windowactivate --sync "$main"
shot main-window

# Each parameter window: select its entry in the tree and press Enter.
row=0
for entry in Transport Program Video1 Audio1; do
    xdotool windowactivate --sync "$main"
    xdotool key --clearmodifiers ctrl+Home
    for _ in $(seq "$row"); do xdotool key Down; done
    xdotool key Return
    dialog=$(wait_window "$entry Parameters")
    shot "params-$entry"
    if [ "$entry" = Audio1 ]; then
        # The descriptor dialog of the audio stream: its "Edit..." button,
        # found by its place in the window.
        xdotool windowactivate --sync "$dialog"
        xdotool mousemove --window "$dialog" 330 218 click 1
        if desc=$(wait_window "Audio1 Descriptors" 2>/dev/null); then
            shot descriptor-dialog
            close_window "$desc"
        fi
    fi
    close_window "$dialog"
    row=$((row + 1))
done

# About and Preferences, from the Help and Edit menus.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers alt+h
sleep 0.3
xdotool key Down Return
about=$(wait_window "About LOMBRIX")
shot about
xdotool key Return
sleep 0.3
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers alt+e
sleep 0.3
# The first entry is active; one step up wraps round to Preferences.
xdotool key Up Return
prefs=$(wait_window "LOMBRIX Preferences")
shot preferences
xdotool key Escape
sleep 0.3
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+q
sleep 0.5

# A run long enough to see its progress dialog: the sample's streams many times.
{
    printf 'Transport*\nFile = %s/long.ts\nRate = 3750000\n\nProgram1*\nPMTPID = 0x1e0\n\n' "$work"
    printf 'Video1$\nPID = 0x1e1\n'
    for i in $(seq 3000); do printf 'File%d = %s/samples/sample.m2v\n' "$i" "$root"; done
    printf '\nAudio1$\nPID = 0x1e2\n'
    for i in $(seq 3000); do printf 'File%d = %s/samples/sample.ac3\n' "$i" "$root"; done
} > "$work/long.cfg"
"$lombrix" "$work/long.cfg" > "$work/lombrix-long.log" 2>&1 &
pids+=($!)
main=$(wait_window "LOMBRIX - ")
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+m
progress=$(wait_window "Multiplexing")
sleep 1
shot progress-dialog
xdotool windowactivate --sync "$progress" > /dev/null 2>&1 || true
xdotool key Escape
sleep 1
shot after-cancel
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+q
sleep 0.5

# A file the reader refuses: the window says it has no configuration.
printf 'Transport*\nFile = out.ts\nRate = fast\n' > "$work/broken.cfg"
"$lombrix" "$work/broken.cfg" > "$work/lombrix-broken.log" 2>&1 &
pids+=($!)
main=$(wait_window "LOMBRIX - no configuration")
xdotool windowactivate --sync "$main"
shot failed-open
xdotool key --clearmodifiers ctrl+q
sleep 0.5

# A run that ends with warnings: a program without streams.
printf 'Transport*\nFile = %s/empty.ts\nRate = 1000000\nDuration = 0:0:1:0\n\nProgram1*\nPCRPID = 0x1fff\n' \
    "$work" > "$work/warnings.cfg"
"$lombrix" "$work/warnings.cfg" > "$work/lombrix-warnings.log" 2>&1 &
pids+=($!)
main=$(wait_window "LOMBRIX - ")
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+m
sleep 1.5
shot run-warnings
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+q
sleep 0.5

# The Demux window on the sample's transport stream, a stream selected, and
# the check's report and plots; the last at 1.5x scale too.
cp samples/sample.cfg samples/sample.m2v samples/sample.ac3 "$work/"
(cd "$work" && "$root/build/quarvel" sample.cfg > quarvel.log 2>&1)
demux_shots() {  # suffix
    "$lombrix" > "$work/lombrix-demux$1.log" 2>&1 &
    pids+=($!)
    main=$(wait_window "LOMBRIX")
    xdotool windowactivate --sync "$main"
    xdotool key --clearmodifiers alt+t
    sleep 0.3
    xdotool key d
    demux=$(wait_window "LOMBRIX - Demultiplex")
    xdotool windowactivate --sync "$demux"
    xdotool key space
    sleep 1
    xdotool type --delay 20 "$work/sample.ts"
    xdotool key Return
    sleep 1
    xdotool windowactivate --sync "$demux"
    xdotool key Tab Down Down Down
    shot "demux-details$1"
    xdotool key --clearmodifiers alt+h
    if check=$(wait_window "LOMBRIX - Check" 2>/dev/null); then
        xdotool windowactivate --sync "$check"
        xdotool key --clearmodifiers ctrl+Tab
        shot "check-plot$1"
        close_window "$check"
    fi
    close_window "$demux"
    xdotool windowactivate --sync "$main"
    xdotool key --clearmodifiers ctrl+q
    sleep 0.5
}
demux_shots ""
QT_SCALE_FACTOR=1.5 demux_shots "-1.5x"
echo "screenshots in $shots"
