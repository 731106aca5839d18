#!/usr/bin/env bash
# Makes the Debian package from a build, checks it as Debian's tools do
# (lintian, desktop-file-validate, appstreamcli), unpacks it into a scratch
# root and runs what a user runs, from the unpacked files only: both
# programs' versions, kestrel on the demo installation, the manual page and
# the window program on the demo, offscreen.
# Usage: package_test.sh BUILD_DIR VERSION DEMO_TOOL DEMO_HELP_FILE
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
build=$1 version=$2 demo_tool=$3 demo_help=$4

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian help2man man desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the package test needs ${missing[*]} (Debian: dpkg-dev lintian help2man man-db" \
       "desktop-file-utils appstream; scripts/setup installs them)"
  exit 77
fi

scratch=$(mktemp -d)
app=
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$scratch"' EXIT
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}

deb=$scratch/kestrel-manager_${version}_amd64.deb
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1
check "cpack makes $(basename "$deb") ($(tail -3 "$scratch/cpack.log"))" test -f "$deb"
if [ ! -f "$deb" ]; then
  echo "package_test: $passed passed, $failed failed"
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = kestrel-manager
check "Version" test "$(field Version)" = "$version"
check "Architecture" test "$(field Architecture)" = amd64
# Found in the binaries: the toolkit and the C library; Wine only recommended.
depends=$(field Depends)
for dependency in libc6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  check "Depends names $dependency: $depends" grep -q "\b$dependency\b" <<<"$depends"
done
check "Depends leaves Wine out: $depends" test -z "$(grep -o '\bwine' <<<"$depends")"
check "Recommends Wine" grep -q '\bwine\b' <<<"$(field Recommends)"

contents=$(dpkg-deb -c "$deb")
check "every file belongs to root" test -z "$(awk '$2 != "root/root"' <<<"$contents")"
has() { grep -q " \./usr/$1\$" <<<"$contents"; }
for file in bin/kestrel bin/kestrel-manager share/applications/kestrel-manager.desktop \
            share/metainfo/org.kestrelmanager.KestrelManager.metainfo.xml \
            share/icons/hicolor/scalable/apps/kestrel-manager.svg share/icons/hicolor/48x48/apps/kestrel-manager.png \
            share/icons/hicolor/256x256/apps/kestrel-manager.png share/man/man1/kestrel.1.gz \
            share/man/man1/kestrel-manager.1.gz share/bash-completion/completions/kestrel \
            share/doc/kestrel-manager/copyright share/doc/kestrel-manager/changelog.gz \
            share/doc/kestrel-manager/README.md; do
  check "the package holds /usr/$file" has "$file"
done
# The window program looks for the bridge beside itself.
if [ -f "$build/app/kestrel-ide-bridge.exe" ]; then
  check "the IDE bridge lies beside kestrel-manager" has bin/kestrel-ide-bridge.exe
fi

# Lintian as Debian's archive runs it; its errors fail the test, the rest is shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1
status=$?
cat "$scratch/lintian.log"
check "lintian reports no error" test $status -eq 0

root=$scratch/root
dpkg-deb -x "$deb" "$root"
report=$(desktop-file-validate "$root/usr/share/applications/kestrel-manager.desktop" 2>&1)
check "desktop-file-validate: $report" test $? -eq 0 -a -z "$report"
report=$(appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml 2>&1)
check "appstreamcli validate: $report" test $? -eq 0

bin=$root/usr/bin
for program in kestrel kestrel-manager; do
  check "ldd finds every library of $program" test -z "$(ldd "$bin/$program" | grep 'not found')"
  check "$program --version" test "$("$bin/$program" --version)" = "$program $version"
done

home=$scratch/demo/PureBasic/
"$demo_tool" "$home" "$demo_help" "$scratch/demo" >/dev/null
listed=$("$bin/kestrel" --home "$home" list)
check "kestrel lists the demo: $listed" grep -q "^DemoLib	Enabled	" <<<"$listed"

# The manual pages, found through a manual path into the root, say what --help says.
page=$(MANPATH=$root/usr/share/man man -w kestrel 2>&1)
check "man -w kestrel finds the page in the root: $page" test "$page" = "$root/usr/share/man/man1/kestrel.1.gz"
page=$(MANPATH=$root/usr/share/man man -w kestrel-manager 2>&1)
check "man -w kestrel-manager: $page" test "$page" = "$root/usr/share/man/man1/kestrel-manager.1.gz"
text=$(MANPATH=$root/usr/share/man MANWIDTH=200 man kestrel 2>/dev/null)
check "kestrel(1) holds the commands of --help" grep -q "conflicts" <<<"$text"

# The window on the demo, offscreen: it is still up after reading the demo
# and painting, and has said nothing.
mkdir -m 700 "$scratch/runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$scratch/runtime ASAN_OPTIONS=detect_leaks=0 \
  "$bin/kestrel-manager" "$home" 2>"$scratch/window.log" &
app=$!
sleep 5
check "kestrel-manager runs on the demo: $(cat "$scratch/window.log")" kill -0 "$app"
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
app=
check "kestrel-manager said nothing: $(cat "$scratch/window.log")" test ! -s "$scratch/window.log"

echo "package_test: $passed passed, $failed failed"
test "$failed" -eq 0
