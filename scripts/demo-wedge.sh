#!/usr/bin/env bash
# Runs gravlink with gravwedge on a simulated serial scale: builds what it
# needs, starts serialsim (the scale, on a pseudo-terminal, reached through
# a by-id style link), gravwedge on that link from its gravwedge.toml, writes a throwaway settings
# store with one scale set up as the setup tool's suggestion "Vorschlag:
# Winwedge" writes it (field(4) and field(5) of winwedge|com1), and plays
# the business system with vellcall, one call per state of the scale: a
# stable weight, a changed weight, and a scale gone silent, whose weight the
# reply leaves blank. Every answered line is printed field by field.
#
# Nothing of the user's own settings or link folder is touched, and nothing
# is left running.
# Usage: scripts/demo-wedge.sh [mt-sics|sbi|8217|ascii-stream]   (default mt-sics)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
protocol="${1:-mt-sics}"
case "$protocol" in
mt-sics | sbi | 8217 | ascii-stream) ;;
*)
    echo "usage: scripts/demo-wedge.sh [mt-sics|sbi|8217|ascii-stream]" >&2
    exit 1
    ;;
esac
"$root/scripts/ensure-deps.sh"
# shellcheck source=scripts/demo-common.sh
. "$root/scripts/demo-common.sh"

demo_build gravlink vell32 vellcall gravwedge serialsim wedge_station_preset

demo_workdir gravwedge-demo

export QT_QPA_PLATFORM=offscreen

scale=PT01
"$bin/wedge_station_preset" --unvisible 1 "$scale"
echo "== settings of scale $scale: the \"Winwedge\" suggestion (winwedge|com1, field(4), field(5))"

# The scale reads its control lines from a pipe that this script holds.
mkfifo "$work/scale.in"
link="$work/usb-Demo_Scale_0815-if00-port0"
"$bin/serialsim" --protocol "$protocol" --link "$link" --weight 12,5 --unit kg \
    <"$work/scale.in" >"$work/scale.out" &
pids+=($!)
exec 3>"$work/scale.in"
wait_for_file "$work/scale.out" 20
echo "== simulated $protocol scale on $(head -n1 "$work/scale.out"), linked as $link"

# The station's scale program reads its scales from gravwedge.toml. An
# 8217-style scale sends no unit; the station says which it is. The web face
# takes a free port, so that the demo never meets a station's own.
mkdir -p "$XDG_CONFIG_HOME/gravlink"
cat >"$XDG_CONFIG_HOME/gravlink/gravwedge.toml" <<EOF
[scale.demo]
protocol = '$protocol'
device = '$link'
unit = 'kg'

[http]
listen = '127.0.0.1:0'
EOF
echo "== $XDG_CONFIG_HOME/gravlink/gravwedge.toml:"
sed 's/^/   /' "$XDG_CONFIG_HOME/gravlink/gravwedge.toml"
"$bin/gravwedge" --check | sed 's/^/   /'
"$bin/gravwedge" 2>"$work/wedge.err" &
pids+=($!)
wait_for_file "$XDG_RUNTIME_DIR/gravlink-links/winwedge.sock" 20
# The first record is on its way after the port opened.
sleep 1
echo "== gravwedge serves it as winwedge|com1"

# One business-system session: gravlink accepts one call and ends when the
# caller leaves.
call() {
    rm -f "$work/port"
    "$bin/gravlink" port=0 "portfile=$work/port" timeout=60000 2>>"$work/gravlink.err" &
    local gravlink_pid=$!
    wait_for_file "$work/port" 30
    "$bin/vellcall" --port "$(cat "$work/port")" --timeout 30000 "$scale"
    wait "$gravlink_pid" || true
}

echo "-- call 1: the scale shows 12,500 kg, stable"
call
echo "weight 3,75" >&3
sleep 1.5
echo "-- call 2: the weight changed to 3,750 kg"
call
echo "silent" >&3
sleep 3
echo "-- call 3: the scale went silent: no weight is sent as if it were fresh"
call
echo "== what gravwedge said meanwhile:"
sed 's/^/   /' "$work/wedge.err"
echo "== what gravlink said (a line for every call that sent no weight):"
sed 's/^/   /' "$work/gravlink.err"
echo "== the demo's journal of calls (gravlink --journal):"
"$bin/gravlink" --journal | sed 's/^/   /'
echo "== done"
