#!/usr/bin/env bash
# The layer check refuses an include of a higher layer and a module in no
# layer, and accepts includes of the same or a lower layer.
set -uo pipefail
check=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/fvlayers-XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0

expect() { # expect STATUS NAME: runs the check on $dir
    local want=$1 name=$2 out status
    out=$(bash "$check" "$dir" 2>&1); status=$?
    if [ "$status" -ne "$want" ]; then
        echo "FAIL $name: exit $status, wanted $want"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok $name"
    fi
}

cat > "$dir/README.md" <<'TABLE'
| layer | name | modules |
|---|---|---|
| 1 | low | `fsm_low`, `fsm_side` |
| 2 | high | `fsm_high` |
TABLE
printf '#include "storage/fsm_side.h"\n' > "$dir/fsm_low.h"
printf '#include "storage/fsm_low.h"\n#include <stdio.h>\n' > "$dir/fsm_low.cpp"
printf '#include "storage/fsm_low.h"\n' > "$dir/fsm_high.cpp"
: > "$dir/fsm_side.h"
expect 0 "same and lower layers"

printf '#include "storage/fsm_low.h"\n  #include "storage/fsm_high.h"\n' > "$dir/fsm_low.cpp"
expect 1 "a source file including a higher layer"

printf '#include "storage/fsm_low.h"\n' > "$dir/fsm_low.cpp"
printf '#include "storage/fsm_high.h"\n' > "$dir/fsm_side.h"
expect 1 "a header including a higher layer"

: > "$dir/fsm_side.h"
printf '#include "storage/fsm_nowhere.h"\n' > "$dir/fsm_high.cpp"
expect 1 "an include of a module in no layer"

printf '#include "storage/fsm_low.h"\n' > "$dir/fsm_high.cpp"
: > "$dir/fsm_stray.cpp"
expect 1 "a file of a module in no layer"

[ $failures -eq 0 ] || exit 1
