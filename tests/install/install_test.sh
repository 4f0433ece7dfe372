#!/usr/bin/env bash
# Installs the build into a new temporary prefix and uses the installed copy
# as an outside program does:
#   - the libraries carry their sonames (the plug-in "libfv_ipls.so.6") and
#     every installed program and library resolves its libraries inside the
#     prefix, with no path into the build or source tree;
#   - every include of the installed headers resolves inside include/fv;
#   - a program links against all shipped libraries with every symbol
#     resolved (--no-undefined, --no-allow-shlib-undefined), and runs with
#     them all loaded (one definition of every global);
#   - the Java binding's native library sits beside libfv and its jar under
#     share/java; a Java program of the build's tests runs against the
#     installed pair (the sanitizers' run-times preloaded in a sanitized
#     build);
#   - the Smalltalk binding's library sits beside libfv and uses it; its
#     installed header compiles as C;
#   - the administration tools are in bin/ and load libfv_tools alone, which
#     the CMake package also exports; they dump and copy the demo's
#     federation;
#   - libfv opens the plug-in by its soname from the prefix, and names the
#     directories it searched when the plug-in is not there;
#   - examples/hello is built once through the CMake package and once
#     through pkg-config, and runs: schema step, create, look-up by name in
#     a second process; the installed demo runs a small pass, and one with
#     its lock server, which runs the installed recovery program found
#     beside the plug-in.
#
#   install_test.sh BUILD-DIR SOURCE-DIR C++-COMPILER [COMPILER-LAUNCHER]
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
cxx=$3
launcher=${4:-}
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/fvinstall-XXXXXX")")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH

fail() {
    echo "install test: $*" >&2
    exit 1
}
compile() { $launcher "$cxx" "$@"; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libfv=$(find "$prefix" -name libfv.so.6 -print -quit)
[ -n "$libfv" ] || fail "no libfv.so.6 under $prefix"
libdir=$(dirname "$libfv")
export PKG_CONFIG_PATH=$libdir/pkgconfig

# ---- What is installed where --------------------------------------------------------------
for f in "$libdir"/libfv_ipls.so.6 "$libdir"/libfvams.so.6 "$libdir"/libfvas.so.6 \
    "$libdir"/libfv_tools.so.6 \
    "$prefix"/include/fv/fdbps.h "$libdir"/pkgconfig/fvas.pc "$prefix"/bin/fvlsrec \
    "$prefix"/bin/fvams "$prefix"/bin/fvdemo "$prefix"/bin/fvdemoschema "$prefix"/bin/fvschemadump \
    "$libdir"/libfvjni.so.6 "$prefix"/share/java/fv.jar \
    "$libdir"/libfvst.so.6 "$prefix"/include/fv/fvst.h \
    "$libdir"/libfv_co.so.6 "$prefix"/include/fv/fv_co.h \
    "$prefix"/include/fv/fv.h "$libdir"/cmake/fv/fvConfig.cmake "$libdir"/pkgconfig/fv.pc; do
    [ -e "$f" ] || fail "$f is not installed"
done
for lib in fv fv_ipls fvams fvas fvjni fvst fv_tools fv_co; do
    # The tools' whole output is taken first: a grep that quits at its match
    # would end them with a broken pipe, which pipefail reports as a failure.
    dynamic=$(readelf -d "$libdir/lib$lib.so.6")
    grep -q "Library soname: \[lib$lib.so.6\]" <<<"$dynamic" ||
        fail "lib$lib.so.6 does not carry its soname"
done

# ---- No path into the build or source tree -------------------------------------------------
for f in "$prefix"/bin/* "$libdir"/lib*.so.*; do
    [ -L "$f" ] && continue
    paths=$(readelf -d "$f" | grep -E 'R(UN)?PATH' || true)
    case "$paths" in *"$build"* | *"$source"*) fail "$f keeps a run path into the tree: $paths" ;; esac
    resolved=$(ldd "$f")
    case "$resolved" in
    *"not found"*) fail "$f: a library is not found: $resolved" ;;
    *"$build"* | *"$source"*) fail "$f resolves a library in the tree: $resolved" ;;
    esac
done
resolved=$(ldd "$prefix/bin/fvdemo")
grep -q "libfv.so.6 => $prefix/" <<<"$resolved" || fail "fvdemo does not use the installed libfv"

# ---- The administration tools: in bin/, over libfv_tools alone ----------------------------
tools="fvnewfd fvdumpcatalog fvchangefd fvlockfd fvunlockfd fvcopyfd fvinstallfd fvdeletefd
       fvattachdb fvcopydb fvchangedb fvdeletedb fvtidy fvbackuplist"
for tool in $tools; do
    [ -x "$prefix/bin/$tool" ] || fail "$tool is not installed"
    resolved=$(ldd "$prefix/bin/$tool")
    grep -q "libfv_tools.so.6 => $prefix/" <<<"$resolved" || fail "$tool does not use the installed libfv_tools"
    if grep -q "libfv.so.6" <<<"$resolved"; then fail "$tool loads libfv besides libfv_tools"; fi
done
grep -q "fv::fv_tools" "$libdir"/cmake/fv/fvTargets*.cmake || fail "the CMake package lacks fv::fv_tools"
grep -q "fv::fvst" "$libdir"/cmake/fv/fvTargets*.cmake || fail "the CMake package lacks fv::fvst"
grep -q "fv::fv_co" "$libdir"/cmake/fv/fvTargets*.cmake || fail "the CMake package lacks fv::fv_co"
grep -q -- "-lfv_co" "$libdir"/pkgconfig/fv.pc || fail "fv.pc does not link the collection library"

# ---- Every include of the installed headers resolves inside include/fv ---------------------
includes=$prefix/include/fv
while IFS= read -r header; do
    dir=$(dirname "$header")
    while IFS= read -r name; do
        [ -e "$includes/$name" ] || [ -e "$dir/$name" ] ||
            fail "${header#"$includes"/} includes \"$name\", which is not installed"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$header")
done < <(find "$includes" -name '*.h')

# ---- Links with every symbol resolved; the plug-in by its soname ---------------------------
here=$(dirname "$(realpath "$0")")
read -r -a cflags <<<"$(pkg-config --cflags fv)"
read -r -a libs <<<"$(pkg-config --libs fv)"
read -r -a aslibs <<<"$(pkg-config --libs fvas)"
compile -std=c++17 "${cflags[@]}" "$here/link_probe.cpp" -o "$work/link_probe" \
    -Wl,--no-as-needed,--no-undefined,--no-allow-shlib-undefined "${aslibs[@]}" -lfv_ipls -lfvams \
    -Wl,-rpath,"$libdir" || fail "a program does not link against the shipped libraries alone"
probe=$("$work/link_probe" 2>&1) || fail "a program that loads every shipped library does not run: $probe"
compile -std=c++17 "${cflags[@]}" "$here/plugin_probe.cpp" -o "$work/plugin_probe" "${libs[@]}" \
    -Wl,-rpath,"$libdir"
loaded=$("$work/plugin_probe" "$work/none.boot" 2>&1) || fail "the plug-in was not loaded: $loaded"
case "$loaded" in
*"plug-in: $libdir/libfv_ipls.so"*) ;;
*) fail "the plug-in was not loaded from $libdir: $loaded" ;;
esac

# ---- The Java binding, installed ------------------------------------------------------------
tests_jar=$build/tests/java/fvtests.jar
if [ -e "$tests_jar" ]; then
    preload=(env)
    kind=plain
    if grep -q libasan <<<"$(ldd "$libdir/libfvjni.so.6")"; then
        kind=sanitized
        preload=(env "LD_PRELOAD=$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)"
            ASAN_OPTIONS=handle_segv=0:detect_leaks=0:allow_user_segv_handler=1)
    fi
    java_home=$(dirname "$(dirname "$(realpath "$(command -v javac)")")")
    ran=$("${preload[@]}" "$java_home/bin/java" -Xcheck:jni -Djava.library.path="$libdir" \
        -cp "$prefix/share/java/fv.jar:$tests_jar" fvtest.PreloadTest "$kind" 2>&1) ||
        fail "a Java program does not run against the installed binding: $ran"
    grep -q "^5 passed, 0 failed$" <<<"$ran" || fail "the installed binding's Java test: $ran"
fi

# ---- The Smalltalk binding, installed: its header is plain C ------------------------------
grep -q "libfv.so.6 => $prefix/" <<<"$(ldd "$libdir/libfvst.so.6")" ||
    fail "libfvst does not use the installed libfv"
printf '#include "fvst.h"\nint main(void) { return stglueRecordSize(fvstRecordHandle) > 0 ? 0 : 1; }\n' \
    >"$work/fvst_probe.c"
gcc=$(dirname "$(command -v "$cxx")")/gcc
[ -x "$gcc" ] || gcc=gcc
"$gcc" -std=c99 -pedantic -Werror -fsyntax-only -I"$prefix/include/fv" "$work/fvst_probe.c" ||
    fail "the installed fvst.h does not compile as C"

# ---- The example, through the CMake package and through pkg-config -------------------------
hello=$source/examples/hello
cmake -S "$hello" -B "$work/hello-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/hello-cmake" -j 3 >/dev/null || fail "the example did not build with the CMake package"
mkdir -p "$work/hello-pc"
rpath=-Wl,-rpath,$(pkg-config --variable=libdir fv)
compile -std=c++17 "${cflags[@]}" "$hello/hello_schema.cpp" -o "$work/hello-pc/hello_schema" \
    "${libs[@]}" "$rpath" &
schema=$!
compile -std=c++17 "${cflags[@]}" "$hello/hello.cpp" "$hello/greeting.cpp" \
    -o "$work/hello-pc/hello" "${libs[@]}" "$rpath" &
program=$!
wait $schema || fail "the example's schema step did not build with pkg-config"
wait $program || fail "the example did not build with pkg-config"

for way in cmake pc; do
    bin=$work/hello-$way
    data=$work/data-$way
    mkdir -p "$data"
    "$bin/hello_schema" "$data" >/dev/null || fail "hello_schema ($way) failed"
    "$bin/hello" "$data" create >/dev/null || fail "hello create ($way) failed"
    out=$("$bin/hello" "$data" lookup) || fail "hello lookup ($way) failed: $out"
    [ "$out" = 'hello: "hello, persistent world" (1)' ] || fail "hello lookup ($way) printed: $out"
done

# ---- The installed demo, a small pass ------------------------------------------------------
mkdir -p "$work/demo"
"$prefix/bin/fvdemo" "$work/demo" --objects 1000 >/dev/null || fail "the installed fvdemo failed"

# ---- The installed tools on the demo's federation -----------------------------------------
"$prefix/bin/fvdumpcatalog" -nolock -nolabels "$work/demo/fvdemo.boot" >"$work/dump" ||
    fail "the installed fvdumpcatalog failed: $(cat "$work/dump")"
grep -qx "$work/demo/fvdemo.fvdemo.DB" "$work/dump" || fail "the installed fvdumpcatalog printed: $(cat "$work/dump")"
mkdir -p "$work/demo-copy"
"$prefix/bin/fvcopyfd" -nolock "$work/demo/fvdemo.boot" "$work/demo-copy" >/dev/null ||
    fail "the installed fvcopyfd failed"
"$prefix/bin/fvdemo" "$work/demo-copy" --step 3 --objects 1000 --expect-stage 2 >/dev/null ||
    fail "the copy made by the installed fvcopyfd does not check out"
# ---- The installed schema dump tool, on the demo's schema ----------------------------------
dumped=$("$prefix/bin/fvschemadump" dump "$work/demo/fvdemo.boot" fvdemo --nolock) ||
    fail "the installed fvschemadump failed"
grep -q "^  class DemoPart$" <<<"$dumped" || fail "the installed fvschemadump did not dump DemoPart"

# ---- The installed lock server's recovery program, found beside the plug-in ---------------
# Each step of the demo runs the in-process lock server, which recovers the
# federation at its first begin with the recovery program in the bin/
# beside its lib/: the search path holds none.
mkdir -p "$work/demo-ls"
PATH=/usr/bin:/bin "$prefix/bin/fvdemo" "$work/demo-ls" --objects 1000 --lock-server >/dev/null ||
    fail "the installed fvdemo with its lock server failed"
grep -q "^fvlsrec: nothing to recover$" "$work/demo-ls/fvlsrec.log" ||
    fail "the lock server did not run the installed fvlsrec: $(cat "$work/demo-ls/fvlsrec.log")"

# ---- Without the plug-in: the file and where it was looked for -----------------------------
rm "$libdir"/libfv_ipls.so*
if missing=$(FV_ERR_NO_LINEBREAK=1 "$work/plugin_probe" "$work/none.boot" 2>&1); then
    fail "a plug-in was loaded after it was removed: $missing"
fi
case "$missing" in
*"Can't load library \"libfv_ipls.so.6\""*"searched "*"$libdir"*) ;;
*) fail "the missing plug-in is not reported with where it was looked for: $missing" ;;
esac
echo "installed, linked, example built both ways and run: $prefix"
