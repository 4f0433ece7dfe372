#!/usr/bin/env bash
# The Smalltalk binding exports exactly its entry points: the functions
# libfvst defines in its dynamic symbol table, the names the signature
# table lists and the entries fvst.h declares are one and the same set.
#   fvst_exports_test.sh LIBRARY SIGNATURE-TABLE HEADER
set -euo pipefail
lib=$1
sig=$2
header=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/fvstexports-XXXXXX")
trap 'rm -rf "$work"' EXIT

symbols=$(nm -D --defined-only "$lib")
awk '$2 == "T" || $2 == "W" || $2 == "i" { print $3 }' <<<"$symbols" | sort -u >"$work/exported"
# A name@symbol line is an entry with C++ linkage: the library exports
# the symbol, the header declares the name.
sed -e 's/#.*$//' "$sig" | awk 'NF > 0 { n = split($1, p, "@"); print p[n] }' | sort >"$work/table"
sed -e 's/#.*$//' "$sig" | awk 'NF > 0 { split($1, p, "@"); print p[1] }' | sort >"$work/names"
sed -n 's/^FVST_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort >"$work/declared"

status=0
if [ -n "$(uniq -d "$work/table")" ]; then
    echo "listed twice in the table: $(uniq -d "$work/table" | tr '\n' ' ')"
    status=1
fi
report() {
    local what=$1 a=$2 b=$3
    local diff
    diff=$(comm -23 <(sort -u "$a") <(sort -u "$b"))
    if [ -n "$diff" ]; then
        echo "$what: $(tr '\n' ' ' <<<"$diff")"
        status=1
    fi
}
report "exported but not in the table" "$work/exported" "$work/table"
report "in the table but not exported" "$work/table" "$work/exported"
report "declared in the header but not in the table" "$work/declared" "$work/names"
report "in the table but not declared in the header" "$work/names" "$work/declared"
[ $status -eq 0 ] && echo "$(wc -l <"$work/table") entries: exported, listed and declared alike"
exit $status
