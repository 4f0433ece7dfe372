#!/usr/bin/env bash
# The persistent collections end to end, each step a process of its own in
# one temporary directory:
#   1. a virtual machine makes the object federation, a sorted map of 10,000
#      entries ordered by a descending comparator and a hash set of 10,000
#      objects, and commits;
#   2. the Smalltalk binding's step, a C program over libfvst, walks the map
#      in the same order, removes 100 entries through its iterator and finds
#      every set member, and commits;
#   3. a second virtual machine reads the 9,900 entries in order.
#   co_end_to_end.sh JAVA LIBRARY-DIR CLASS-PATH FIXTURE SMALLTALK-STEP
set -uo pipefail
java=$1
libdir=$2
classpath=$3
fixture=$4
step=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fvcoe2e-XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$here/run_java_test.sh" "$java" "$libdir" "$classpath" fvtest.CollectionsEndToEndTest \
    build "$work" "$fixture" || { echo "co_end_to_end: the building step failed" >&2; exit 1; }
# The C step is built with the sanitizers itself: nothing is preloaded.
env -u LD_PRELOAD -u ASAN_OPTIONS "$step" "$work" ||
    { echo "co_end_to_end: the Smalltalk step failed" >&2; exit 1; }
bash "$here/run_java_test.sh" "$java" "$libdir" "$classpath" fvtest.CollectionsEndToEndTest \
    read "$work" || { echo "co_end_to_end: the reading step failed" >&2; exit 1; }
echo "3 passed, 0 failed"
