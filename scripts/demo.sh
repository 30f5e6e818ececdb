#!/usr/bin/env bash
# Runs the whole system on embedded defaults: builds what it needs, starts
# the scale simulator, writes a throwaway settings store with one scale set
# up as the setup tool's suggestion "Vorschlag: Bizerba mit
# Postenregistrierung" writes it, starts gravlink, and plays the business
# system with vellcall: three weight requests, each answered once the
# simulator has registered a new weighing. The weight changes between the
# requests through the simulator's input. Every answered line is printed
# field by field.
#
# With DISPLAY or WAYLAND_DISPLAY set the status window appears on the
# screen; without, gravlink runs offscreen. Nothing of the user's own
# settings or link folder is touched, and nothing is left running.
# Usage: scripts/demo.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/ensure-deps.sh"
# shellcheck source=scripts/demo-common.sh
. "$root/scripts/demo-common.sh"

demo_build gravlink vell32 vellcall scalesim request_station_preset

# A real window needs the display's socket, which may live in the user's
# own runtime folder; name it by its full path before that folder changes.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
    [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    unvisible=0
    echo "== the status window opens on your display"
else
    export QT_QPA_PLATFORM=offscreen
    unvisible=1
    echo "== no display: gravlink runs offscreen"
fi

demo_workdir gravlink-demo

scale=PT01
"$bin/request_station_preset" --unvisible "$unvisible" "$scale"
echo "== settings of scale $scale in $XDG_CONFIG_HOME (\"Unvisible\" = $unvisible)"

# The simulator reads its control lines from a pipe that this script holds.
mkfifo "$work/scale.in"
"$bin/scalesim" --ready-file "$work/scale.ready" --settle-ms 1500 \
    --weight 12,5 --unit kg --id BSP-0815 --counter 1000 <"$work/scale.in" &
pids+=($!)
exec 3>"$work/scale.in"
wait_for_file "$work/scale.ready" 20
echo "== scale simulator running (weight 12,500 kg, running number 1000)"

"$bin/gravlink" port=0 "portfile=$work/port" timeout=60000 &
gravlink_pid=$!
pids+=("$gravlink_pid")
wait_for_file "$work/port" 30
port="$(cat "$work/port")"
echo "== gravlink accepts on 127.0.0.1:$port"

calls=3
weights=("3,75" "0,5")
"$bin/vellcall" --port "$port" --timeout 60000 --repeat "$calls" "$scale" >"$work/replies" &
vellcall_pid=$!
pids+=("$vellcall_pid")

# Each reply is seven lines: its head and six fields. After reply N the
# next request already waits for the next weighing; the new weight reaches
# the server over its link before that weighing is registered.
shown=0
while [ "$shown" -lt "$calls" ]; do
    lines=$(wc -l <"$work/replies")
    if [ "$lines" -ge $(((shown + 1) * 7)) ]; then
        sed -n "$((shown * 7 + 1)),$(((shown + 1) * 7))p" "$work/replies"
        if [ "$shown" -lt "${#weights[@]}" ]; then
            echo "   (scale: weight ${weights[$shown]})"
            echo "weight ${weights[$shown]}" >&3
        fi
        shown=$((shown + 1))
        continue
    fi
    if ! kill -0 "$vellcall_pid" 2>/dev/null; then
        break
    fi
    sleep 0.05
done

status=0
wait "$vellcall_pid" || status=$?
if [ "$status" -ne 0 ] || [ "$shown" -ne "$calls" ]; then
    echo "demo: vellcall ended with status $status after $shown of $calls replies" >&2
    exit 1
fi
# The caller has gone: gravlink's next poll fails and it ends by itself.
status=0
wait "$gravlink_pid" || status=$?
echo "== gravlink ended (status $status)"
exec 3>&-
echo "== done"
