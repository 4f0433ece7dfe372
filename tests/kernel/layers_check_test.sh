#!/usr/bin/env bash
# The kernel layer check refuses an include of a higher layer's header that
# the folder's row does not list, a file or an include in no folder of the
# table, and a listed upward header no longer included; it accepts includes
# of the same or a lower layer, and of a listed upward header. Sub-folders
# are folders of their own once the table names them.
set -uo pipefail
check=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/fvkernellayers-XXXXXX")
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

mkdir -p "$dir/low" "$dir/side" "$dir/high/inner"
cat > "$dir/README.md" <<'TABLE'
| layer | folder | what it holds | upward headers it may include |
|---|---|---|---|
| 1 | `low` | the bottom | `high/called.h` |
| 1 | `side` | beside it | |
| 2 | `high` | the top | |
TABLE
printf '#include "side/s.h"\n#include <stdio.h>\n#include "local.h"\n' > "$dir/low/a.h"
printf '#include "low/a.h"\n#include "high/called.h"\n' > "$dir/low/a.cpp"
printf '#include "low/a.h"\n' > "$dir/side/s.cpp"
: > "$dir/side/s.h"
printf '#include "low/a.h"\n#include "high/inner/deep.h"\n' > "$dir/high/called.h"
printf '#include "high/called.h"\n' > "$dir/high/inner/deep.h"
expect 0 "same, lower and listed upward includes"

printf '#include "low/a.h"\n  #  include "high/inner/deep.h"\n' > "$dir/side/s.cpp"
expect 1 "a source file including a higher layer"

printf '#include "low/a.h"\n' > "$dir/side/s.cpp"
printf '#include "high/called.h"\n' > "$dir/side/s.h"
expect 1 "a header including a higher layer's header listed for another folder"

: > "$dir/side/s.h"
printf '#include "low/a.h"\n#include "high/inner/deep.h"\n' > "$dir/low/a.cpp"
expect 1 "a listed upward header no longer included, another included instead"

printf '#include "low/a.h"\n#include "high/called.h"\n' > "$dir/low/a.cpp"
mkdir -p "$dir/stray"
: > "$dir/stray/x.cpp"
expect 1 "a file in no folder of the table"

rm -r "$dir/stray"
mkdir -p "$dir/nowhere"
printf '#include "nowhere/n.h"\n' > "$dir/side/s.h"
expect 1 "an include of a folder not in the table"

rmdir "$dir/nowhere"
: > "$dir/side/s.h"
# A sub-folder named in the table is a folder of its own: made a layer
# above its parent, its header is above the parent's files.
printf '| 3 | `high/inner` | the inner top | |\n' >> "$dir/README.md"
printf '#include "high/inner/deep.h"\n' > "$dir/high/top.cpp"
expect 1 "a sub-folder with a row of its own, included from below"

[ $failures -eq 0 ] || exit 1
