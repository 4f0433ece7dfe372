# Writes a C++ unit that checks, at compile time, that every line of the
# signature table (SIG: "name result arguments...", words void, int, uint,
# ptr; '#' starts a comment) declares an entry of fvst.h with exactly that
# result and those arguments. A table that differs from the header fails
# the build of the library.
file(STRINGS "${SIG}" lines)
set(body "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words name)
  # name@symbol: an entry with C++ linkage; the header declares the name.
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(LENGTH words count)
  if(count LESS 1)
    message(FATAL_ERROR "${SIG}: \"${line}\" has no result")
  endif()
  set(kinds "")
  foreach(word IN LISTS words)
    if(word STREQUAL "void")
      string(APPEND kinds "v")
    elseif(word STREQUAL "int")
      string(APPEND kinds "i")
    elseif(word STREQUAL "uint")
      string(APPEND kinds "u")
    elseif(word STREQUAL "ptr")
      string(APPEND kinds "p")
    else()
      message(FATAL_ERROR "${SIG}: \"${word}\" in \"${line}\" is not void, int, uint or ptr")
    endif()
  endforeach()
  string(APPEND body "static_assert(fvstSigSame(fvstSigOf(&${name}), \"${kinds}\"),\n"
                     "              \"${name}: the signature table and fvst.h differ\");\n")
endforeach()
file(WRITE "${OUT}.new" "// Generated from the signature table; do not edit.
#include <type_traits>

#include \"fvst.h\"

namespace {

template <class T>
constexpr char fvstSigKind() {
    if constexpr (std::is_void_v<T>) return 'v';
    else if constexpr (std::is_pointer_v<T>) return 'p';
    else if constexpr (std::is_reference_v<T>) return 'p';  // passed as an address
    else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, char>) return 'i';
    else if constexpr (std::is_enum_v<T>) return sizeof(T) == sizeof(int) ? 'i' : '?';
    else if constexpr (std::is_same_v<T, unsigned>) return 'u';
    else return '?';
}

template <class R, class... A>
struct fvstSig {
    static constexpr char text[] = {fvstSigKind<R>(), fvstSigKind<A>()..., '\\0'};
};

template <class R, class... A>
constexpr const char *fvstSigOf(R (*)(A...)) { return fvstSig<R, A...>::text; }

constexpr bool fvstSigSame(const char *a, const char *b) {
    while (*a != '\\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

${body}
}  // namespace
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
