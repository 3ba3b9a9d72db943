#!/bin/sh
# Lists each case that the last test run in a build directory skipped, by
# name, with the one-line reason it gave, which CTest's own summary leaves
# out:
#   tests/skip_reasons.sh [BUILD_DIR]
log=${1:-build}/Testing/Temporary/LastTest.log
if [ ! -f "$log" ]; then
    echo "no test run found in ${1:-build}" >&2
    exit 1
fi
# GoogleTest writes "FILE:LINE: Skipped" and the reason on the next line;
# CTest then notes the skip after the case's output. The log holds the cases
# in the order they ended, which parallel runs shuffle.
skipped=$(awk '
/^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
/: Skipped$/ { if ((getline line) > 0) reason = line }
/^Skip regular expression found in output/ { print name ": " reason }
' "$log" | sort)
[ -z "$skipped" ] || echo "$skipped"
echo "$(printf '%s' "$skipped" | grep -c '') skipped"
