#!/usr/bin/env bash
# Builds the Debian package from the build and checks its contents and metadata.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb=$(ls "$work"/zaq_*.deb) || fail "no package made"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/zaqrec ./usr/bin/zaqplay ./usr/bin/zaqtool \
         ./usr/share/applications/net.zaq.zaqplay.desktop ./usr/share/applications/net.zaq.zaqrec.desktop \
         ./usr/share/mime/packages/net.zaq.recording.xml \
         ./usr/share/icons/hicolor/scalable/apps/net.zaq.zaqrec.svg ./usr/share/doc/zaq/copyright \
         ./usr/share/man/man1/zaqrec.1.gz ./usr/share/man/man1/zaqplay.1.gz ./usr/share/man/man1/zaqtool.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f not in the package"
done
# The databases are the system's, refreshed by triggers: never in the package.
for f in ./usr/share/mime/mime.cache ./usr/share/applications/mimeinfo.cache; do
  ! grep -q " $f\$" <<<"$contents" || fail "$f is in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libjpeg62-turbo libc6 libx11-6 libavformat59 libavcodec59 libswscale6; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = zaq ] || fail "package name"
echo "package test passed"
