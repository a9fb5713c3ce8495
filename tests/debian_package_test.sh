#!/usr/bin/env bash
# The Debian package of a built tree: cpack makes it, its control fields and files are
# what a user installs, lintian finds no error and no warning in it, and its program,
# unpacked into a root of its own, converts the sample to the same bytes and messages as
# the build's program.
#
# usage: debian_package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION [ARCHITECTURE [EMULATOR...]]
# A cross-build names its package's architecture and the emulator (with its options)
# that runs both programs; its C library dependency is checked against the symbol
# versions the program needs (OBJDUMP, the target's objdump). LINTIAN names lintian;
# without it (unset or empty) lintian's check is left out.
# Exit 77 (skipped) where dpkg-deb is not installed. The package and the unpacked root
# stay in BUILD_DIR/package-test/ for a look.
set -euo pipefail
cpack=$1 build=$2 source=$3 version=$4
architecture=${5:-}
emulator=("${@:6}")
lintian=${LINTIAN:-}
sample=$source/sample

command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed: skipped"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi

[ -n "$architecture" ] || architecture=$(dpkg --print-architecture)
package=$work/msexport_${version}_${architecture}.deb
[ -f "$package" ] || { ls -l "$work"; echo "FAIL: no $package"; exit 1; }

dpkg-deb -I "$package" >"$work/info"
sed -n 's/^ \([A-Za-z-]*\): \(.*\)$/\1=\2/p' "$work/info" >"$work/fields"
field() { sed -n "s/^$1=//p" "$work/fields"; }
expect_field() { # NAME EXTENDED-REGEX
  local value
  value=$(field "$1")
  [[ $value =~ $2 ]] || fail "control field $1 is '$value', expected /$2/"
}
expect_field Package '^msexport$'
expect_field Version "^${version//./\\.}$"
expect_field Architecture "^${architecture}$"
expect_field Maintainer '^[^<]+ <[^@ ]+@[^> ]+>$'
expect_field Section '^utils$'
expect_field Installed-Size '^[0-9]+$'
# dpkg-shlibdeps fills these in from the program's libraries.
expect_field Depends '(^|, )libc6 \(>= [0-9.]+\)'
expect_field Depends '(^|, )libstdc\+\+6 \(>= [0-9.]+\)'
expect_field Description '^.+$'

dpkg-deb -c "$package" | awk '{print $NF}' >"$work/contents"
doc=./usr/share/doc/msexport
for file in ./usr/bin/msexport ./usr/share/man/man1/msexport.1.gz $doc/README.md $doc/CONTRIBUTING.md \
  $doc/LICENSE $doc/copyright $doc/changelog.gz; do
  grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done

root=$work/root
dpkg-deb -x "$package" "$root"
[ -x "$root/usr/bin/msexport" ] || fail "no executable usr/bin/msexport"
# The shipped texts are the tree's, the licence also in the copyright file.
gzip -dc "$root/usr/share/man/man1/msexport.1.gz" | cmp -s - "$source/doc/msexport.1" ||
  fail "the packaged manual page is not doc/msexport.1"
for file in README.md CONTRIBUTING.md LICENSE; do
  cmp -s "$root/$doc/$file" "$source/$file" || fail "the packaged $file differs from the tree's"
done
sed '1,/^License: Expat$/d; s/^ \.$//; s/^ //' "$root/$doc/copyright" | cmp -s - "$source/LICENSE" || fail "the copyright file does not hold LICENSE as it is"
changelog_version=$(gzip -dc "$root/$doc/changelog.gz" | sed -n '1s/^msexport (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is version '$changelog_version', the package $version"

if [ -n "$lintian" ]; then
  # Errors and warnings fail; the informational tags CONTRIBUTING.md names are shown.
  if ! "$lintian" --display-info --fail-on error,warning "$package" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian reports errors or warnings"
  else
    grep -v '^running with root privileges' "$work/lintian.log" || true
  fi
else
  echo "lintian not installed: its check is left out"
fi

# A stated libc6 version must cover every symbol version the program links to.
if [ -n "${OBJDUMP:-}" ]; then
  needed=$("$OBJDUMP" -T "$root/usr/bin/msexport" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  stated=$(field Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  [ -n "$needed" ] && [ "$(printf '%s\n' "$needed" "$stated" | sort -V | tail -n 1)" = "$stated" ] ||
    fail "the program needs GLIBC_$needed, the package states libc6 (>= $stated)"
fi

run() { # PROGRAM NAME: converts the sample in a working directory NAME
  mkdir -p "$work/$2"
  local status=0
  (cd "$work/$2" && "${emulator[@]}" "$1" "$sample") >"$work/$2.stdout" 2>"$work/$2.stderr" </dev/null || status=$?
  echo "$status" >"$work/$2.status"
}
run "$root/usr/bin/msexport" installed
run "$build/msexport" built
[ "$(cat "$work/installed.status")" = 0 ] || fail "the installed program exited with $(cat "$work/installed.status")"
[ ! -s "$work/installed.stderr" ] || fail "the installed program wrote to standard error"
cmp "$work/installed.stdout" "$work/built.stdout" || fail "standard output differs from the build's program"
[ -s "$work/built/tickdump.exp" ] || fail "the build's program wrote no export"
cmp "$work/installed/tickdump.exp" "$work/built/tickdump.exp" || fail "the export differs from the build's program"

[ "$failures" = 0 ] || exit 1
echo "ok: $(basename "$package"), $(field Depends)"
