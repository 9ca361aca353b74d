#!/bin/sh
# Builds the Debian source package from a clean copy of the tree and checks
# it as a distribution would:
#   1. the upstream tarball (the tree without debian/) and
#      dpkg-buildpackage -us -uc: source and binary packages, with the
#      chosen tests of debian/rules;
#   2. lintian --pedantic on all of them: no error, warning or pedantic tag
#      but those overridden with their reasons in debian/;
#   3. when the arm64 cross tools are there, the cross build
#      dpkg-buildpackage -aarm64 -Pcross,nocheck, linted the same way;
#   4. as root, autopkgtest's tests (debian/tests) against the packages
#      just built, on this machine; the packages are purged afterwards.
#   debian-package.sh SOURCE-DIR
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kov-debian-XXXXXX")
installed=""
cleanup () {
  # shellcheck disable=SC2086
  [ -z "$installed" ] || dpkg -P $installed >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail () { echo "debian-package: $*" >&2; exit 1; }
step () { echo "debian-package: $*"; }

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
tree=$tmp/kov-glob-$upstream
sh "$src/tests/copy-sources.sh" "$src" "$tree"
(cd "$tmp" && tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
  --exclude="kov-glob-$upstream/debian" -cf - "kov-glob-$upstream" |
  gzip -9n >"kov-glob_$upstream.orig.tar.gz")

lint () {
  lintian --pedantic --display-info --show-overrides "$@" >"$tmp/lintian.log" 2>&1 || true
  if grep -E '^[EWP]: ' "$tmp/lintian.log"; then
    fail "lintian's findings above"
  fi
  echo "debian-package: lintian: no error, warning or pedantic tag, $(grep -c '^I: ' "$tmp/lintian.log") informational, $(grep -c '^O: ' "$tmp/lintian.log") overridden"
  grep '^[IO]: ' "$tmp/lintian.log" | sed 's/^/  /' || true
}

step "building the source and native binary packages"
start=$(date +%s)
(cd "$tree" && dpkg-buildpackage -us -uc) >"$tmp/build.log" 2>&1 ||
  { grep -B5 -A30 'FAILED\|rror' "$tmp/build.log" | tail -n 150; fail "dpkg-buildpackage"; }
arch=$(dpkg --print-architecture)
for p in libkov-glob0 libkov-glob-dev kov-glob libkov-glob0-dbgsym kov-glob-dbgsym; do
  ls "$tmp/${p}_${version}_$arch.deb" >/dev/null 2>&1 ||
    ls "$tmp/${p}_${version}_$arch.ddeb" >/dev/null 2>&1 || fail "no package $p"
done
grep -q 'ctest --output-on-failure' "$tmp/build.log" || fail "the tests did not run"
echo "debian-package: built in $(($(date +%s) - start)) s:" "$tmp"/*.dsc "$tmp"/*.deb
lint "$tmp/kov-glob_${version}_$arch.changes"

if command -v aarch64-linux-gnu-g++ >/dev/null && dpkg -s libc6:arm64 >/dev/null 2>&1; then
  step "cross-building for arm64"
  start=$(date +%s)
  (cd "$tree" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -aarm64 -Pcross,nocheck -us -uc -B) \
    >"$tmp/cross.log" 2>&1 || { tail -n 80 "$tmp/cross.log"; fail "the arm64 cross build"; }
  for p in libkov-glob0 libkov-glob-dev kov-glob; do
    deb=$tmp/${p}_${version}_arm64.deb
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$p is not built for arm64"
  done
  dpkg-deb --fsys-tarfile "$tmp/libkov-glob0_${version}_arm64.deb" |
    tar -xOf - "./usr/lib/aarch64-linux-gnu/libkov-glob.so.$upstream" |
    od -An -tx1 -j18 -N2 | grep -q '^ b7 00$' || fail "the arm64 library is not AArch64"
  echo "debian-package: cross-built in $(($(date +%s) - start)) s"
  lint "$tmp/kov-glob_${version}_arm64.changes"
else
  echo "debian-package: arm64 cross build skipped: no aarch64-linux-gnu-g++ or libc6:arm64"
fi

if [ "$(id -u)" = 0 ] && [ -z "${KOV_INSTALL_NOTHING:-}" ] &&
    command -v autopkgtest >/dev/null; then
  step "autopkgtest on this machine"
  installed="libkov-glob0 libkov-glob-dev kov-glob kov-host-test"
  # shellcheck disable=SC2046
  autopkgtest "$tree" $(ls "$tmp"/*_"$arch".deb) -- null >"$tmp/autopkgtest.log" 2>&1 ||
    { tail -n 80 "$tmp/autopkgtest.log"; fail "autopkgtest"; }
  grep -E '^(build-hosts|linked-host-package|programs) +(PASS|FAIL|SKIP)' \
    "$tmp/autopkgtest.log" | sort -u || true
  echo "debian-package: autopkgtest passed"
else
  echo "debian-package: autopkgtest skipped: it installs the packages, which needs root, autopkgtest and no KOV_INSTALL_NOTHING"
fi
