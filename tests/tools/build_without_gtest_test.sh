#!/bin/sh
# SPDX-License-Identifier: MIT
# A plain configure of the source on a machine without GoogleTest, as a packager runs it with only the build list
# installed: it succeeds and says in one line that the tests are left out. With CI=true it fails instead, since no
# test may be left out there.
#
# Usage: build_without_gtest_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

env -u CI cmake -S "$source_dir" -B "$work/plain" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DTICKWRIGHT_BUILD_BENCH=OFF >"$work/plain.log" 2>&1 || { cat "$work/plain.log"; fail "the plain configure failed"; }
lines=$(grep -c "GoogleTest not found" "$work/plain.log")
[ "$lines" -eq 1 ] || { cat "$work/plain.log"; fail "expected one line about GoogleTest, got $lines"; }
grep -q "the tests are left out" "$work/plain.log" || fail "the line does not say the tests are left out"
[ ! -e "$work/plain/tests/tempo" ] || fail "a test program was configured without GoogleTest"

if CI=true cmake -S "$source_dir" -B "$work/ci" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DTICKWRIGHT_BUILD_BENCH=OFF >"$work/ci.log" 2>&1; then
    fail "in CI a configure without GoogleTest must fail"
fi
grep -q "GoogleTest not found" "$work/ci.log" || { cat "$work/ci.log"; fail "CI's failure does not name GoogleTest"; }
echo "ok"
