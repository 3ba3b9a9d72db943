#!/bin/sh
# Starts one Wine server for the whole Windows leg, then makes the prefix.
# Neither the server nor the services it starts may keep this script's
# output open, or CTest would wait on them until they end.
set -e
wineserver=$1
wine=$2
mkdir -p "$WINEPREFIX"
"$wineserver" --persistent </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1
