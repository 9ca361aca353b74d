#!/bin/sh
# Builds the Debian source package from a clean copy of the tree and checks
# it as a distribution would:
#   1. the upstream tarball (the tree without debian/) and
#      dpkg-buildpackage -us -uc: source and binary packages, with the
#      chosen tests of debian/rules;
#   2. lintian --pedantic on all of them: no error, warning or pedantic tag
#      but those overridden with their reasons in debian/;
#   3. for arm64, ppc64el, s390x and mips64el, each when its cross compiler and its
#      multiarch libc6-dev are there, the cross build
#      dpkg-buildpackage -aARCH -Pcross,nocheck, linted the same way;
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

# Each 64-bit architecture the package is for, cross-built where its cross
# compiler and its multiarch C library (libc6-dev:ARCH) are there: the
# architecture, its multiarch triplet, and its ELF machine's two bytes as
# the file holds them (in the architecture's byte order).
for target in arm64:aarch64-linux-gnu:b7_00 ppc64el:powerpc64le-linux-gnu:15_00 \
    s390x:s390x-linux-gnu:00_16 mips64el:mips64el-linux-gnuabi64:08_00; do
  a=${target%%:*} rest=${target#*:}
  triplet=${rest%%:*} machine=$(echo "${rest#*:}" | tr _ ' ')
  if ! command -v "$triplet-g++" >/dev/null ||
      ! dpkg -s "libc6-dev:$a" >/dev/null 2>&1; then
    echo "debian-package: $a cross build skipped: no $triplet-g++ or libc6-dev:$a"
    continue
  fi
  step "cross-building for $a"
  start=$(date +%s)
  (cd "$tree" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage "-a$a" -Pcross,nocheck -us -uc -B) \
    >"$tmp/cross-$a.log" 2>&1 || { tail -n 80 "$tmp/cross-$a.log"; fail "the $a cross build"; }
  for p in libkov-glob0 libkov-glob-dev kov-glob; do
    deb=$tmp/${p}_${version}_$a.deb
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$a" ] || fail "$p is not built for $a"
  done
  dpkg-deb --fsys-tarfile "$tmp/libkov-glob0_${version}_$a.deb" |
    tar -xOf - "./usr/lib/$triplet/libkov-glob.so.$upstream" |
    od -An -tx1 -j18 -N2 | grep -q "^ $machine\$" || fail "the $a library is not built for $a"
  echo "debian-package: cross-built for $a in $(($(date +%s) - start)) s"
  lint "$tmp/kov-glob_${version}_$a.changes"
done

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
