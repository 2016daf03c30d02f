#!/usr/bin/env bash
# Installs the build into a scratch root and builds and unpacks the Debian
# package into another; checks that each holds exactly the files a user
# needs, that the package depends on no build tool, and that the installed
# programs answer --version and run the sample job.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expected="bin/lombrix
bin/quarvel
bin/quarvel-batch
bin/quarvel-probe
share/applications/lombrix.desktop
share/doc/quarvel/index.html
share/icons/hicolor/128x128/apps/lombrix.png
share/icons/hicolor/256x256/apps/lombrix.png
share/icons/hicolor/48x48/apps/lombrix.png
share/man/man1/lombrix.1
share/man/man1/quarvel-batch.1
share/man/man1/quarvel-probe.1
share/man/man1/quarvel.1"

check_tree() {  # root prefix
    local listing
    listing=$(cd "$1/$2" && find . -type f -o -type l | sed 's|^\./||' | sort)
    [ "$listing" = "$expected" ] || fail "files under $1/$2:
$listing
expected:
$expected"
}

check_programs() {  # bin directory
    for p in quarvel quarvel-batch quarvel-probe lombrix; do
        out=$(QT_QPA_PLATFORM=offscreen "$1/$p" --version) || fail "$p --version exited $?"
        [ "$out" = "$p 4.0.1" ] || fail "$p --version printed: $out"
        out=$(QT_QPA_PLATFORM=offscreen "$1/$p" --help) || fail "$p --help exited $?"
        echo "$out" | grep -q -i "usage" || fail "$p --help printed: $out"
    done
    cp "$source"/samples/sample.cfg "$source"/samples/sample.m2v "$source"/samples/sample.ac3 "$work/job/"
    (cd "$work/job" && "$1/quarvel" sample.cfg > run.out) || { tail -n 20 "$work/job/run.out"; fail "sample job"; }
    grep -q "^0 errors, 0 warnings$" "$work/job/run.out" || fail "sample job summary"
    rm -f "$work"/job/*
}
mkdir -p "$work/job"

# The build, installed.
cmake --install "$build" --prefix "$work/root" > /dev/null
check_tree "$work/root" .
check_programs "$work/root/bin"
desktop-file-validate "$work/root/share/applications/lombrix.desktop"
for page in "$work"/root/share/man/man1/*.1; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

# The Debian package, unpacked.
(cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail cpack; }
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb" usr
check_programs "$work/deb/usr/bin"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -q "libqt6widgets6" || fail "no Qt 6 Widgets run-time dependency"
# Each dependency's package name, one a line: none may be a build tool.
names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | sed '/^$/d')
if echo "$names" | grep -E -q -- '-dev$|^cmake$|^g\+\+|^gcc(-[0-9]+)?$|^build-essential$|^clang|^make$'; then
    fail "a build tool in Depends"
fi
echo "install test passed"
