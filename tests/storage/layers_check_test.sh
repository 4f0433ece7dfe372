#!/usr/bin/env bash
# The layer check refuses an include of a higher layer, a module in no
# layer or outside its layer's folder, and accepts includes of the same or a
# lower layer.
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

mkdir -p "$dir/low" "$dir/high"
cat > "$dir/README.md" <<'TABLE'
| layer | folder | name | modules |
|---|---|---|---|
| 1 | `low` | low | `fsm_low`, `fsm_side` |
| 2 | `high` | high | `fsm_high` |
TABLE
printf '#include "storage/low/fsm_side.h"\n' > "$dir/low/fsm_low.h"
printf '#include "storage/low/fsm_low.h"\n#include <stdio.h>\n' > "$dir/low/fsm_low.cpp"
printf '#include "storage/low/fsm_low.h"\n' > "$dir/high/fsm_high.cpp"
: > "$dir/low/fsm_side.h"
expect 0 "same and lower layers"

printf '#include "storage/low/fsm_low.h"\n  #include "storage/high/fsm_high.h"\n' > "$dir/low/fsm_low.cpp"
expect 1 "a source file including a higher layer"

printf '#include "storage/low/fsm_low.h"\n' > "$dir/low/fsm_low.cpp"
printf '#include "storage/high/fsm_high.h"\n' > "$dir/low/fsm_side.h"
expect 1 "a header including a higher layer"

: > "$dir/low/fsm_side.h"
printf '#include "storage/low/fsm_nowhere.h"\n' > "$dir/high/fsm_high.cpp"
expect 1 "an include of a module in no layer"

printf '#include "storage/high/fsm_low.h"\n' > "$dir/high/fsm_high.cpp"
expect 1 "an include naming another folder than the module's"

printf '#include "storage/low/fsm_low.h"\n' > "$dir/high/fsm_high.cpp"
: > "$dir/low/fsm_stray.cpp"
expect 1 "a file of a module in no layer"

rm "$dir/low/fsm_stray.cpp"
mv "$dir/low/fsm_side.h" "$dir/high/fsm_side.h"
expect 1 "a module outside its layer's folder"

[ $failures -eq 0 ] || exit 1
