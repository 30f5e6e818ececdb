#!/usr/bin/env bash
# Runs the package's user services under a real systemd user manager:
# gravlink.service without a connection text must refuse with its reason and
# be restarted after its pause, as it must when its library is missing; with
# a connection text it must serve one business-system connection after the
# other, restarted after each; gravwedge.service must be restarted when it
# fails.
#
# Usage: scripts/check-user-services.sh TREE   (TREE: a dpkg -x copy of the package)
#
# A user manager only starts where systemd booted the machine; in a container
# without it, the manager runs in a private mount namespace in which
# /run/systemd/system exists (a tmpfs over /run/systemd, seen by nothing
# else). That needs root; elsewhere the check says that it was skipped and
# succeeds. Nothing outside a temporary folder is changed, and the manager
# and everything it started end with the script.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1/usr/bin" ]; then
    echo "usage: scripts/check-user-services.sh TREE" >&2
    exit 2
fi
tree="$(cd "$1" && pwd)"

fail() { echo "check-user-services: $*" >&2; exit 1; }

if [ "${GRAVLINK_IN_SERVICE_NAMESPACE:-}" != 1 ]; then
    if [ ! -x /lib/systemd/systemd ] || [ "$(id -u)" -ne 0 ] ||
        ! unshare -m --propagation private true 2>/dev/null; then
        echo "user services under systemd: skipped (needs systemd, root and a private mount namespace)"
        exit 0
    fi
    exec env GRAVLINK_IN_SERVICE_NAMESPACE=1 unshare -m --propagation private "$0" "$tree"
fi

# --- from here on inside the private mount namespace ---
if [ ! -d /run/systemd/system ]; then
    mount -t tmpfs -o mode=755 tmpfs /run/systemd
    mkdir /run/systemd/system
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/gravlink-services.XXXXXX")"
manager=""
pids=()
cleanup() {
    if [ -n "$manager" ]; then
        kill "$manager" 2>/dev/null || true
        wait "$manager" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS LD_LIBRARY_PATH
mkdir -p "$XDG_CONFIG_HOME/systemd/user" "$XDG_CONFIG_HOME/gravlink"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The package's units, naming the programs of the tree. Without a journal the
# services' output goes to a file, through a drop-in.
for unit in "$tree"/usr/lib/systemd/user/*.service; do
    name="$(basename "$unit")"
    sed "s#/usr/bin/#$tree/usr/bin/#g" "$unit" >"$XDG_CONFIG_HOME/systemd/user/$name"
    mkdir -p "$XDG_CONFIG_HOME/systemd/user/$name.d"
    printf '[Service]\nStandardOutput=append:%s\nStandardError=append:%s\n' \
        "$work/${name%.service}.log" "$work/${name%.service}.log" \
        >"$XDG_CONFIG_HOME/systemd/user/$name.d/output.conf"
done

# The manager hands its environment to the services: give it only what a
# session's manager would have, nothing of the caller's (GRAVLINK_ACCEPT ...).
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" QT_QPA_PLATFORM=offscreen \
    /lib/systemd/systemd --user >"$work/manager.log" 2>&1 &
manager=$!
for _ in $(seq 100); do
    systemctl --user is-system-running >/dev/null 2>&1 && break
    sleep 0.1
done
systemctl --user is-system-running >/dev/null 2>&1 ||
    fail "the user manager did not come up: $(cat "$work/manager.log")"

prop() { systemctl --user show "$1" -p "$2" --value; }

# Waits up to $2 seconds until unit $1 has been restarted at least $3 times.
wait_restarts() {
    local _
    for _ in $(seq $(($2 * 10))); do
        [ "$(prop "$1" NRestarts)" -ge "$3" ] && return 0
        sleep 0.1
    done
    return 1
}

# 1. No connection text: refused with the reason, and tried again after the
#    pause, not at once.
systemctl --user start gravlink.service 2>/dev/null && fail "gravlink.service started without gravlink.env"
wait_restarts gravlink.service 15 1 || fail "gravlink.service was not restarted after its refusal"
grep -q "gravlink.service: no connection text: put a line GRAVLINK_ACCEPT=" "$work/gravlink.log" ||
    fail "no reason in gravlink.service's output: $(cat "$work/gravlink.log")"
# Restarted after a pause, never in a tight loop: a loop would make dozens of
# restarts in these 4 seconds (a slow machine makes fewer, never more).
before="$(prop gravlink.service NRestarts)"
sleep 4
after="$(prop gravlink.service NRestarts)"
[ $((after - before)) -le 3 ] || fail "gravlink.service restarted $((after - before)) times in 4 s"
echo "gravlink.service without a connection text: refused and restarted after a pause ($((after - before)) restarts in 4 s): $(head -n 1 "$work/gravlink.log")"
systemctl --user stop gravlink.service
systemctl --user reset-failed gravlink.service 2>/dev/null || true

# 2. No remote-call library: gravlink says where it looked, ends with 3, and
#    is started again. (A copy of gravlink with no library beside it or in a
#    private folder relative to it, through a drop-in.)
mkdir -p "$work/nolib/bin"
cp "$tree/usr/bin/gravlink" "$work/nolib/bin/"
echo "GRAVLINK_ACCEPT=port=0" >"$XDG_CONFIG_HOME/gravlink/gravlink.env"
# shellcheck disable=SC2016 # $GRAVLINK_ACCEPT is for systemd to expand
printf '[Service]\nExecStart=\nExecStart=%s $GRAVLINK_ACCEPT\n' "$work/nolib/bin/gravlink" \
    >"$XDG_CONFIG_HOME/systemd/user/gravlink.service.d/nolib.conf"
systemctl --user daemon-reload
: >"$work/gravlink.log"
systemctl --user start gravlink.service || true
wait_restarts gravlink.service 15 1 || fail "gravlink.service was not restarted without its library"
# The status of the last end, read while the service waits for its restart.
for _ in $(seq 100); do
    [ "$(prop gravlink.service SubState)" = auto-restart ] && break
    sleep 0.05
done
status="$(prop gravlink.service ExecMainStatus)"
[ "$status" = 3 ] || fail "gravlink without its library ended with $status, not 3"
grep -q "libvell32.so cannot be loaded; looked in: $work/nolib/bin/libvell32.so" "$work/gravlink.log" ||
    fail "no reason in gravlink.service's output: $(cat "$work/gravlink.log")"
echo "gravlink.service without libvell32.so: status 3, restarted: $(head -c 100 "$work/gravlink.log")..."
systemctl --user stop gravlink.service
systemctl --user reset-failed gravlink.service 2>/dev/null || true
rm "$XDG_CONFIG_HOME/systemd/user/gravlink.service.d/nolib.conf"
systemctl --user daemon-reload

# 3. With a connection text: three connections one after the other, each
#    answered by a gravlink the service started again.
cat >"$XDG_CONFIG_HOME/gravlink/settings.conf" <<'EOF'
[TARAGATE][Allgemein]
Unvisible=1
[TARAGATE][PT01]
LinkTopic=BSP|HUScale
LinkMode=1
LinkVal=GrossWeight
LinkUnit=ScaleUnit
EOF
echo "GRAVLINK_ACCEPT=port=0 portfile=$work/port timeout=60000" >"$XDG_CONFIG_HOME/gravlink/gravlink.env"
mkfifo "$work/scale.in"
"$tree/usr/bin/scalesim" --weight 4,2 --ready-file "$work/scale.ready" <"$work/scale.in" &
pids+=($!)
exec 3>"$work/scale.in"
for _ in $(seq 200); do [ -s "$work/scale.ready" ] && break; sleep 0.05; done
systemctl --user start gravlink.service || fail "gravlink.service did not start: $(cat "$work/gravlink.log")"
for call in 1 2 3; do
    for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
    [ -s "$work/port" ] || fail "gravlink.service wrote no port for call $call: $(tail -n 5 "$work/gravlink.log")"
    port="$(cat "$work/port")"
    rm -f "$work/port"
    reply="$("$tree/usr/bin/vellcall" --port "$port" --json PT01)" ||
        fail "call $call: vellcall failed; gravlink said: $(tail -n 5 "$work/gravlink.log")"
    case "$reply" in
    *'"GrossWeight":"4.200 '*) ;;
    *) fail "call $call: no weight in $reply" ;;
    esac
done
wait_restarts gravlink.service 10 3 || fail "gravlink.service was not started again after each connection"
echo "gravlink.service with a connection text: 3 connections answered, restarted $(prop gravlink.service NRestarts) times"
systemctl --user stop gravlink.service
exec 3>&-

# 4. gravwedge.service: a gravwedge without a configuration fails and is
#    started again after its pause.
systemctl --user start gravwedge.service 2>/dev/null || true
wait_restarts gravwedge.service 12 1 || fail "gravwedge.service was not restarted after a failure"
echo "gravwedge.service without a configuration: failed, restarted: $(head -n 1 "$work/gravwedge.log")"
systemctl --user stop gravwedge.service
echo "user services under systemd: ok"
