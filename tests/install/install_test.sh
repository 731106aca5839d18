#!/usr/bin/env bash
# Installs the build into a scratch prefix as a user would and checks what
# lands there: both programs, the desktop entry (valid for desktop-file-validate,
# naming the installed icon and program), the icon, and the bash completion.
# Usage: install_test.sh BUILD_DIR [CMAKE [VERSION]]
set -uo pipefail
build=$1
cmake=${2:-cmake}
# The version the project declares; without it, the one its CMakeLists.txt names.
version=${3:-$(sed -n 's/^project(KestrelManager VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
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

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
rm -f "$prefix.log"

share=$prefix/share
desktop=$share/applications/kestrel-manager.desktop
icon=$share/icons/hicolor/scalable/apps/kestrel-manager.svg
completion=$share/bash-completion/completions/kestrel
for program in kestrel kestrel-manager; do
  check "$program is installed and runs" test -x "$prefix/bin/$program"
  check "$program --version" test "$("$prefix/bin/$program" --version)" = "$program $version"
done
check "desktop entry" test -f "$desktop"
check "icon" test -f "$icon"
check "bash completion" test -f "$completion"

# desktop-file-validate prints its errors and warnings; a clean entry prints nothing.
report=$(desktop-file-validate "$desktop" 2>&1)
check "desktop-file-validate: $report" test $? -eq 0 -a -z "$report"
value() { sed -n "s/^$1=//p" "$desktop"; }
check "Icon names the installed icon" test "$(value Icon)" = "$(basename "$icon" .svg)"
check "Exec runs the installed program with the file" test "$(value Exec)" = "kestrel-manager %f"
check "TryExec" test -x "$prefix/bin/$(value TryExec)"
check "MimeType offers ZIP archives" grep -q '^MimeType=.*application/zip;' "$desktop"
check "the icon renders" rsvg-convert -w 48 -h 48 -o "$prefix/icon.png" "$icon"

# The completion offers commands, options and the installed libraries.
home=$prefix/home
mkdir -p "$home/PureLibraries/UserLibraries"
complete_line() {
  PATH="$prefix/bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kestrel
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
check "completes commands" test "$(complete_line kestrel --home "$home" in | sort | tr '\n' ' ')" = "info install "
check "completes options" test "$(complete_line kestrel --js)" = "--json"

echo "install_test: $passed passed, $failed failed"
test "$failed" -eq 0
