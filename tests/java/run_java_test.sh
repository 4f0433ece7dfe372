#!/usr/bin/env bash
# Runs one Java test program in a virtual machine of its own, with the JNI
# checks on, against the built libfvjni:
#   run_java_test.sh JAVA LIBRARY-DIR CLASS-PATH MAIN-CLASS [ARGUMENTS...]
# The program prints "N passed, N failed" last. The test fails when the
# program fails, when that line is missing or counts a failure, and when
# -Xcheck:jni reported anything (its warnings do not change the exit code).
# FV_JAVA_EXPECT_LINES, when set, holds lines (separated by "|") the output
# must contain exactly: what the native half prints itself cannot be seen from
# Java.
set -uo pipefail

java=$1
libdir=$2
classpath=$3
main=$4
shift 4

output=$("$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" "$main" "$@" 2>&1)
status=$?
printf '%s\n' "$output"

if grep -qE 'WARNING in native method|FATAL ERROR in native method|^WARNING: JNI' <<<"$output"; then
    echo "run_java_test: -Xcheck:jni reported a misuse of JNI" >&2
    exit 1
fi
IFS='|' read -r -a expected <<<"${FV_JAVA_EXPECT_LINES:-}"
for line in "${expected[@]}"; do
    [ -z "$line" ] && continue
    grep -qxF -- "$line" <<<"$output" || {
        echo "run_java_test: the output lacks the line \"$line\"" >&2
        exit 1
    }
done
[ "$status" -eq 0 ] || exit "$status"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' <<<"$output" | tail -n 1)
[ -n "$summary" ] || {
    echo "run_java_test: no \"N passed, N failed\" line" >&2
    exit 1
}
case "$summary" in
*" 0 failed") ;;
*) exit 1 ;;
esac
