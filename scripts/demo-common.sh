# shellcheck shell=bash disable=SC2154,SC2034
# What both demo scripts share; sourced, not run. Expects $root.
# demo_build TARGET...: builds the targets into build/demo and sets $bin.
# demo_workdir NAME: a throwaway folder $work, removed at the end with every
#   process whose pid the script put into pids; XDG_CONFIG_HOME,
#   XDG_RUNTIME_DIR and XDG_STATE_HOME point into it, so nothing of the
#   user's own (settings, links, journals) is touched.
# wait_for_file FILE SECONDS: waits for FILE to be there and not empty, or to
#   be a socket.

demo_build() {
    build="$root/build/demo"
    echo "== building (build/demo)"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRAVLINK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
    bin="$build/bin"
}

demo_cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

demo_workdir() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
    pids=()
    trap demo_cleanup EXIT
    trap 'exit 130' INT TERM
    export XDG_CONFIG_HOME="$work/config"
    export XDG_RUNTIME_DIR="$work/run"
    # The journals of the demo's calls and weighings go with it too.
    export XDG_STATE_HOME="$work/state"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

wait_for_file() {
    local i=0
    while [ ! -s "$1" ] && [ ! -S "$1" ]; do
        i=$((i + 1))
        if [ "$i" -gt $(($2 * 20)) ]; then
            echo "demo: gave up waiting for $1" >&2
            return 1
        fi
        sleep 0.05
    done
}
