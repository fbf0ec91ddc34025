#!/bin/bash
# Installs the build into a scratch prefix and checks what lands there:
# the program runs from its installed place and the manual page is sound.
# usage: install_check.sh cmake-command build-dir
set -eu

if [ $# -ne 2 ]; then
	echo "usage: $0 cmake-command build-dir" >&2
	exit 2
fi
cmake_command=$1
build_dir=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
	echo "install_check: $*" >&2
	exit 1
}

"$cmake_command" --install "$build_dir" --prefix "$prefix" >/dev/null

program=$prefix/bin/corvanel
page=$prefix/share/man/man1/corvanel.1
[ -x "$program" ] || fail "$program missing or not executable"
[ -f "$page" ] || fail "$page missing"

# Compared byte for byte: command substitution would drop trailing newlines.
"$program" -V >"$prefix/version.out" || fail "$program -V exited with status $?"
printf 'corvanel ( 0.01 )\n' >"$prefix/version.want"
cmp -s "$prefix/version.want" "$prefix/version.out" ||
	fail "$program -V printed '$(cat "$prefix/version.out")'"

if command -v mandoc >/dev/null; then
	lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
	[ -z "$lint" ] || fail "mandoc lint of the installed page:
$lint"
fi

echo "install_check: installed program and manual page are sound"
