#!/usr/bin/env bash
# Builds the Debian package of gravlink with CPack and checks it: the
# Maintainer (the project's, from packaging/debian/maintainer), lintian,
# the menu entry (desktop-file-validate), the AppStream metadata
# (appstreamcli validate), the user services (systemd-analyze verify), and
# a run of the unpacked programs: --help and --version of each program alike,
# gravlink serving one weight call of vellcall from scalesim, and the clear
# stops when the remote-call library or the service's connection text is
# missing; then the
# services under a real systemd user manager (scripts/check-user-services.sh).
#
# Usage: scripts/package.sh [BUILD_DIR]
#   Without BUILD_DIR: a build of its own in build/package (Release with
#   debug info, Debian's hardening flags, no tests or benchmarks; warnings
#   are not errors there, so that a newer compiler's warning does not stop a
#   station's package build: CI builds with them as errors).
#   With BUILD_DIR: that build is reused (CI passes its plain build); only
#   its install prefix is set to /usr, which rebuilds the few files that
#   hold the library folder.
# The package lands in BUILD_DIR/deb/gravlink_<version>-1_<arch>.deb.
# Nothing is installed on this machine; the checks run on a dpkg -x copy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/ensure-deps.sh"

step() { printf '\n-- %s\n' "$*"; }
fail() { echo "package: $*" >&2; exit 1; }

if [ $# -gt 1 ]; then
    echo "usage: scripts/package.sh [BUILD_DIR]" >&2
    exit 2
fi

if [ $# -eq 1 ]; then
    build="$(cd "$1" && pwd)"
    [ -f "$build/CMakeCache.txt" ] || fail "$build is no configured build folder"
    cmake -S "$root" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
else
    build="$root/build/package"
    # Debian's own compiler and linker flags for packages (fortify, stack
    # protector, full RELRO, bind now), as dpkg-buildpackage would set them.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CFLAGS="$(dpkg-buildflags --get CFLAGS)"
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
    export CFLAGS CXXFLAGS LDFLAGS
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr -DGRAVLINK_WERROR=OFF \
        -DGRAVLINK_BUILD_TESTS=OFF -DGRAVLINK_BUILD_BENCH=OFF >/dev/null
fi

step "building in $build"
cmake --build "$build" -j "$(nproc)"

step "cpack -G DEB"
out="$build/deb"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null) || fail "cpack failed; see $build/_CPack_Packages"
debs=("$out"/gravlink_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single gravlink_*.deb in $out"
fi
deb="${debs[0]}"
echo "$deb"
dpkg-deb --field "$deb" Package Version Maintainer Architecture Depends

step "maintainer"
# The project's contact as packaging/debian/maintainer keeps it, in the
# package and in the changelog's signature: never whoever ran the build.
maintainer="$(head -n 1 "$root/packaging/debian/maintainer")"
case "$maintainer" in
gravlink*' <'*'@'*'>') ;;
*) fail "packaging/debian/maintainer does not name the project with an address: $maintainer" ;;
esac
[ "$(dpkg-deb --field "$deb" Maintainer)" = "$maintainer" ] ||
    fail "Maintainer is \"$(dpkg-deb --field "$deb" Maintainer)\", not \"$maintainer\""
signed="$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Maintainer)"
[ "$signed" = "$maintainer" ] || fail "debian/changelog is signed by \"$signed\", not \"$maintainer\""
echo "$maintainer"

step "lintian"
# Tags that remain are explained in packaging/debian/lintian-overrides.
lintian --fail-on error,warning --display-info "$deb" ||
    fail "lintian found problems (above)"

work="$(mktemp -d "${TMPDIR:-/tmp}/gravlink-package.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

tree="$work/root"
dpkg-deb -x "$deb" "$tree"
bin="$tree/usr/bin"

step "contents"
for f in gravlink gravconf gravwedge scalesim serialsim vellcall; do
    [ -x "$bin/$f" ] || fail "no $f in usr/bin"
    [ -f "$tree/usr/share/man/man1/$f.1.gz" ] || fail "no manual page $f.1.gz"
done
for unit in gravlink.service gravwedge.service; do
    [ -f "$tree/usr/lib/systemd/user/$unit" ] || fail "no $unit"
done
mapfile -t vell < <(cd "$tree" && find . -name libvell32.so)
[ ${#vell[@]} -eq 1 ] || fail "expected one libvell32.so, found: ${vell[*]}"
echo "libvell32.so: ${vell[0]#.}"
if (cd "$tree" && find . -path ./usr/share -prune -o -type f -name 'tst_*' -print -o \
    -type f -name 'bench_*' -print -o -type f -name 'fuzz_*' -print | grep -q .); then
    fail "a test, benchmark or fuzz program is in the package"
fi

step "desktop entry, AppStream metadata, user services"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml
# systemd-analyze verify needs a runtime folder for --user, and it checks that
# the programs exist and that the Documentation= pages open: point both at
# the unpacked tree. Its warnings do not change its exit status, so any
# output counts as a failure.
mkdir -m 700 "$work/run" "$work/units"
for unit in "$tree"/usr/lib/systemd/user/*.service; do
    sed "s#/usr/bin/#$bin/#g" "$unit" >"$work/units/$(basename "$unit")"
done
verify_out="$(XDG_RUNTIME_DIR="$work/run" MANPATH="$tree/usr/share/man" \
    systemd-analyze verify --user "$work"/units/*.service 2>&1)" ||
    fail "systemd-analyze verify: $verify_out"
[ -z "$verify_out" ] || fail "systemd-analyze verify: $verify_out"
echo "ok"

step "the unpacked programs"
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset LD_LIBRARY_PATH
mkdir -p "$XDG_CONFIG_HOME/gravlink"

"$bin/gravlink" --help >"$work/gravlink.help" 2>&1 || fail "gravlink --help: $(cat "$work/gravlink.help")"
grep -q "^Usage: gravlink" "$work/gravlink.help" || fail "gravlink --help printed no usage: $(cat "$work/gravlink.help")"
echo "gravlink --help: ok"
# Every program answers the same: a usage that names -v/--version, and
# "<program> <version>", each with status 0. Under a time limit: a program
# that ignored the option would open its window or serve.
upstream="$(dpkg-deb --field "$deb" Version)"
upstream="${upstream%-*}"
for p in gravlink gravconf gravwedge scalesim serialsim vellcall; do
    timeout 30 "$bin/$p" --help </dev/null >"$work/$p.help" 2>&1 ||
        fail "$p --help: $(cat "$work/$p.help")"
    grep -q "^Usage: " "$work/$p.help" && grep -q -- "-v, --version" "$work/$p.help" ||
        fail "$p --help printed no usage with -v, --version: $(cat "$work/$p.help")"
    for option in --version -v; do
        printed="$(timeout 30 "$bin/$p" "$option" </dev/null 2>&1)" || fail "$p $option: $printed"
        [ "$printed" = "$p $upstream" ] || fail "$p $option printed: $printed"
    done
done
echo "--help, --version and -v of every program: ok"

# Waits up to $2 seconds for file $1 to be there and not empty.
wait_for_file() {
    local i=0
    while [ ! -s "$1" ]; do
        i=$((i + 1))
        [ "$i" -le $(($2 * 20)) ] || fail "gave up waiting for $1"
        sleep 0.05
    done
}

# One weight call: the simulator, a scale as the simple Bizerba suggestion
# writes it, gravlink from the tree (its library found in the private folder,
# no LD_LIBRARY_PATH), and vellcall linked against the same library.
cat >"$XDG_CONFIG_HOME/gravlink/settings.conf" <<'EOF'
[TARAGATE][Allgemein]
Unvisible=1
[TARAGATE][PT01]
LinkTopic=BSP|HUScale
LinkMode=1
LinkVal=GrossWeight
LinkUnit=ScaleUnit
LinkScaleId=SystemNumber
LinkPostCounter=
LinkExecuteObject=foScale
LinkExecuteArg1=S{1}|G{1}|I{3}
LinkErrorNumber=ErrorNumber
LinkErrorText=ErrorText
EOF
mkfifo "$work/scale.in"
"$bin/scalesim" --weight 3,75 --unit kg --id PKG-0001 --ready-file "$work/scale.ready" \
    <"$work/scale.in" &
pids+=($!)
exec 3>"$work/scale.in"
wait_for_file "$work/scale.ready" 20
"$bin/gravlink" port=0 "portfile=$work/port" timeout=60000 2>"$work/gravlink.err" &
gravlink_pid=$!
pids+=("$gravlink_pid")
wait_for_file "$work/port" 30
"$bin/vellcall" --port "$(cat "$work/port")" --json PT01 >"$work/reply" ||
    fail "vellcall: status $?; gravlink said: $(cat "$work/gravlink.err")"
cat "$work/reply"
grep -q '"GrossWeight":"3.750 *"' "$work/reply" || fail "no weight 3.750 in the reply"
grep -q '"WeightUnit":"KG *"' "$work/reply" || fail "no unit KG in the reply"
grep -q '"ScaleId":"PKG-0001 *"' "$work/reply" || fail "no scale id in the reply"
status=0
wait "$gravlink_pid" || status=$?
[ "$status" -eq 0 ] || fail "gravlink ended with status $status after the call"
exec 3>&-

# Without its library gravlink must say where it looked and end with 3.
step "bad input"
mkdir -p "$work/nolib/bin"
cp "$bin/gravlink" "$work/nolib/bin/"
status=0
"$work/nolib/bin/gravlink" port=0 2>"$work/nolib.err" || status=$?
[ "$status" -eq 3 ] || fail "gravlink without libvell32.so: status $status, expected 3"
grep -q "libvell32.so cannot be loaded; looked in: $work/nolib/bin/libvell32.so" "$work/nolib.err" ||
    fail "gravlink without libvell32.so said: $(cat "$work/nolib.err")"
echo "gravlink without libvell32.so: status 3, $(head -c 100 "$work/nolib.err")..."

# The service's check before gravlink starts, run as systemd runs it (with
# the unit's $$ turned into $ and %E into the configuration folder): no
# connection text, and a settings folder that cannot be made.
prestart="$(sed -n 's/^ExecStartPre=//p' "$tree/usr/lib/systemd/user/gravlink.service")"
[ -n "$prestart" ] || fail "gravlink.service has no ExecStartPre"
prestart="${prestart//\$\$/\$}"
prestart="${prestart//%E/$XDG_CONFIG_HOME}"
run_prestart() {
    status=0
    (eval "exec $prestart") 2>"$work/prestart.err" || status=$?
}
unset GRAVLINK_ACCEPT
run_prestart
[ "$status" -ne 0 ] || fail "gravlink.service starts without GRAVLINK_ACCEPT"
grep -q "no connection text" "$work/prestart.err" || fail "no reason given: $(cat "$work/prestart.err")"
echo "no connection text: status $status, $(cat "$work/prestart.err")"
export GRAVLINK_ACCEPT="port=33300"
run_prestart
[ "$status" -eq 0 ] || fail "gravlink.service refuses a connection text: $(cat "$work/prestart.err")"
touch "$work/notafolder"
prestart="${prestart//$XDG_CONFIG_HOME/$work/notafolder}"
run_prestart
[ "$status" -ne 0 ] || fail "gravlink.service starts without its settings folder"
grep -q "settings folder $work/notafolder/gravlink cannot be made" "$work/prestart.err" ||
    fail "no reason given: $(cat "$work/prestart.err")"
echo "settings folder that cannot be made: status $status, $(tr '\n' ' ' <"$work/prestart.err")"

step "the user services under a systemd user manager"
"$root/scripts/check-user-services.sh" "$tree"

step "package ok: $deb"
