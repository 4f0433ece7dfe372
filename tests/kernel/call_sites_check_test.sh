#!/usr/bin/env bash
# The call-site check refuses a number that names two sites: two written
# enumerators, an enumerator counted on into a written one, a literal call
# argument repeated or equal to an enumerator. It accepts distinct numbers,
# and ignores numbers in comments and strings, in initialisers, and
# enumerators that are not call sites.
set -uo pipefail
check=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/fvcallsites-XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0
mkdir -p "$dir/low" "$dir/high"

# The base: every number once, with look-alikes the check must pass over.
base() {
    cat > "$dir/low/a.cpp" <<'CPP'
enum { locOpen = 51001, locRead, locWrite };   // 51001 to 51003
enum Ranges { kFirst = 51004, kSecond = 51004 };  /* not call sites: 51001 */
static const int table[][2] = {{51001, 1}, {51002, 2}};
void f() {
    fsmErr(locOpen, 4301);
    fsmErr(51010, 4302, "(51010, 51010)");
    unpin(page, 51011);
    if (n == 51012 || m == 51012) g(x, 51012 + 1);
}
CPP
    cat > "$dir/high/b.h" <<'H'
enum {
    locClose = 52001,
    locSync /* 52002 */,
    locDrop = 0xC000
};
H
}

expect() { # expect STATUS NAME: runs the check on $dir, then restores the base
    local want=$1 name=$2 out status
    out=$(bash "$check" "$dir" 2>&1); status=$?
    if [ "$status" -ne "$want" ]; then
        echo "FAIL $name: exit $status, wanted $want"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok $name"
    fi
    base
}

base
expect 0 "distinct numbers; comments, strings, initialisers and other enumerators ignored"

echo 'enum { locOther = 51001 };' >> "$dir/high/b.h"
expect 1 "two written enumerators with one number in two files"

echo 'enum { locBefore = 52000, locAfter };' >> "$dir/low/a.cpp"
expect 1 "an enumerator counted on into a written one"

echo 'void h() { fsmErr(51010, 4303); }' >> "$dir/high/b.h"
expect 1 "a literal first argument repeated"

printf 'void h() {\n    fsmErr(52002, 4303);\n}\n' >> "$dir/high/b.h"
expect 1 "a literal equal to a counted enumerator"

echo 'void h() { helper(p, q, 51011); }' >> "$dir/low/a.cpp"
expect 1 "a helper's location argument repeated"

[ $failures -eq 0 ] || exit 1
