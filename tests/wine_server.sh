#!/bin/sh
# One Wine server for the whole Windows leg, in the prefix that
# with-wine-environment names:
#   wine_server.sh start WINESERVER WINE   starts it, then makes the prefix
#   wine_server.sh stop WINESERVER         ends it, if it runs
# Neither the server nor the services it starts may keep this script's output
# open, or CTest would wait on them until they end.
set -e
action=$1
wineserver=$2
wine=$3

# No server is no failure when stopping, and one left from an earlier run,
# or still ending, would refuse a new one when starting.
"$wineserver" --kill >/dev/null 2>&1 || true
"$wineserver" --wait >/dev/null 2>&1 || true
# What the server kept in TMPDIR outlives it.
rm -rf "$TMPDIR"/wine-*
if [ "$action" = start ]; then
  mkdir -p "$WINEPREFIX"
  "$wineserver" --persistent </dev/null >/dev/null 2>&1
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
fi
