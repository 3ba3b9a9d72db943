#!/bin/sh
# Makes the Debian package of a build and unpacks it, as a user of its
# architecture gets the program:
#   unpack_package.sh CPACK BUILD_DIR DESTINATION
set -eu
cpack=$1
build=$2
destination=$3
rm -f "$build"/ren_*.deb
(cd "$build" && "$cpack" -G DEB >/dev/null)
rm -rf "$destination"
dpkg -x "$build"/ren_*.deb "$destination"
echo "unpacked $(basename "$build"/ren_*.deb) into $destination"
