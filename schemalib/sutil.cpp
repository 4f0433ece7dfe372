/*
 * sutil: word tables, the bounded word reader, text helpers, suError, the
 * list and the permutation tables of the dump and upgrade records.
 */
#include "sutil.h"

#include <ctype.h>
#include <string.h>

#include <istream>
#include <new>

#include "api/fpi_err.h"

/* ---- Word tables ------------------------------------------------------------------------- */

const suWordEntry memberTypeString[] = {
    {0, "Invalid"},      {1, "Basic"},     {2, "Embedded"},          {3, "VArrayBasic"},
    {4, "VArrayStruct"}, {5, "VArrayOid"}, {6, "UniAssoc"},          {7, "BiAssoc"},
    {8, "Oid"},          {9, "Method"},    {suWordTableEnd, nullptr}};

// Rows need no numeric order because both lookups scan from the top. 0 is a real value here
// (UNKNOWN_TYPE), so a scan has to stop on the suWordTableEnd value and not on a zero.
const suWordEntry baseTypeString[] = {{1, "char"},         {3, "uint8"},
                                      {2, "int8"},         {5, "uint16"},
                                      {4, "int16"},        {7, "uint32"},
                                      {6, "int32"},        {16, "uint64"},
                                      {15, "int64"},       {8, "float32"},
                                      {9, "float64"},      {12, "__vtbl*"},
                                      {10, "char*"},       {11, "(*)()"},
                                      {13, "*"},           {14, "VArray"},
                                      {0, "UNKNOWN_TYPE"}, {suWordTableEnd, nullptr}};

const suWordEntry visibilityString[] = {
    {0, "UNKNOWN"}, {1, "public"}, {2, "private"}, {3, "protected"}, {suWordTableEnd, nullptr}};

const suWordEntry classTypeString[] = {{0, "UNKNOWN"},
                                       {1, "non-persistent"},
                                       {2, "basic"},
                                       {3, "container"},
                                       {5, "federated-database"},
                                       {4, "database"},
                                       {6, "autonomous-partition"},
                                       {suWordTableEnd, nullptr}};

// Finds a word by a case-sensitive comparison of the whole word. A null or unlisted word is
// signalled as a syntax error with the word as its text, and value is then left as it was.
static int suLookupWord(const suWordEntry *table, const char *word, uint32_t &value) {
    if (word != nullptr) {
        for (const suWordEntry *e = table; e->value != suWordTableEnd; ++e) {
            if (strcmp(e->word, word) == 0) {
                value = e->value;
                return 1;
            }
        }
    }
    suError(suErrSyntax, word);
    return 0;
}

// The reverse lookup raises no error: a value without a row gives null, so a caller that prints
// the result has to allow for that.
static const char *suLookupValue(const suWordEntry *table, uint32_t value) {
    for (const suWordEntry *e = table; e->value != suWordTableEnd; ++e)
        if (e->value == value) return e->word;
    return nullptr;
}

// Looks up into a plain uint32_t first and converts afterwards, so the caller's enum changes only
// on success and is never written through a reference of another type.
template <class E> static int suGetWord(const suWordEntry *table, const char *word, E &value) {
    uint32_t v = 0;
    if (!suLookupWord(table, word, v)) return 0;
    value = static_cast<E>(v);
    return 1;
}

int suGetClassType(const char *word, ftiClassType &value) {
    return suGetWord(classTypeString, word, value);
}
int suGetMemberType(const char *word, ftiMemberType &value) {
    return suGetWord(memberTypeString, word, value);
}
int suGetVisibility(const char *word, ftiVisibility &value) {
    return suGetWord(visibilityString, word, value);
}
int suGetBaseType(const char *word, ftiBaseType &value) {
    return suGetWord(baseTypeString, word, value);
}

const char *suClassTypeString(ftiClassType value) {
    return suLookupValue(classTypeString, static_cast<uint32_t>(value));
}
const char *suMemberTypeString(ftiMemberType value) {
    return suLookupValue(memberTypeString, static_cast<uint32_t>(value));
}
const char *suVisibilityString(ftiVisibility value) {
    return suLookupValue(visibilityString, static_cast<uint32_t>(value));
}
const char *suBaseTypeString(ftiBaseType value) {
    return suLookupValue(baseTypeString, static_cast<uint32_t>(value));
}

/* ---- Errors ------------------------------------------------------------------------------ */

const fvError suSvcError = {15025, "libsu: Error occurred in service %s. Processing terminated."};
const fvError suMemCtorMethodError = {
    15026, "libsu: Attempt to dump schema class with method. Processing terminated."};
const fvError suMemCtorUnknownTypeError = {
    15027, "libsu: Attempt to dump schema class with unknown member type. Processing terminated."};
const fvError suDumpFilePrematureEOF = {
    15028, "libsu: Unexpected end of file seen while parsing dump file.  Processing terminated."};
const fvError suDumpFilePrematureEOFwithContext = {
    15029,
    "libsu: Unexpected end of file seen while parsing dump file (trying to match \"%s\").  "
    "Processing terminated."};
const fvError suInvalidSyntax = {
    15030,
    "libsu: Syntactically invalid string \"%s\" seen while parsing dump file.  Processing "
    "terminated."};
const fvError suFailedToReadDelimiter = {
    15031, "libsu: Failed to parse delimiter '%c' in \"%s\".  Processing terminated."};
const fvError suFailedToMatch = {
    15032,
    "libsu: While parsing dump file, failed to match \"%s\" (saw \"%s\").  Processing terminated."};
const fvError suOverfilledBuffer = {
    15033,
    "libsu: While parsing dump file, overfilled buffer.  Context: %s.  Processing terminated."};
const fvError suCreateFtiClassError = {
    15034, "libsu: Failed to create ftiClass for %s.  Processing terminated."};
const fvError suEvolveFtiClassError = {
    15035, "libsu: Failed to evolve ftiClass for %s.  Processing terminated."};
const fvError suNoChangeEffectMethod = {
    15036, "libsu: No suChange::effect() method: %s.  Processing terminated."};
const fvError suCheckCreatedError = {
    15037, "libsu: Dynamic allocation failure: %s() of %s.  Processing terminated."};
const fvError suIllegalDefaultValue = {
    15038, "libsu: Default value illegal for type %s.  Processing terminated."};
const fvError suMemCountError = {
    15039, "libsu: Expected %d members in class %s but saw %d.  Processing terminated."};
const fvError suClassNameConflict = {
    15040, "libsu: Illegal reuse of class name \"%s\".  Processing terminated."};

namespace {

/* How the three argument words fill a message's placeholders. */
enum suArgShape { suArgsNone, suArgsText, suArgsCharText, suArgsTwoTexts, suArgsCountTextCount };

// shape has to agree with the placeholders of the record's message, because suError chooses the
// arguments it passes from shape alone. A message that gains or loses a placeholder needs its row
// changed as well.
struct suErrorRow {
    const fvError *record;
    fvErrorLevel level;
    suArgShape shape;
};

/* Indexed by code - 15025. */
const suErrorRow suErrorRows[] = {
    {&suSvcError, fvErrorLevelSystemError, suArgsText},
    {&suMemCtorMethodError, fvErrorLevelError, suArgsNone},
    {&suMemCtorUnknownTypeError, fvErrorLevelError, suArgsNone},
    {&suDumpFilePrematureEOF, fvErrorLevelError, suArgsNone},
    {&suDumpFilePrematureEOFwithContext, fvErrorLevelError, suArgsText},
    {&suInvalidSyntax, fvErrorLevelError, suArgsText},
    {&suFailedToReadDelimiter, fvErrorLevelSystemError, suArgsCharText},
    {&suFailedToMatch, fvErrorLevelError, suArgsTwoTexts},
    {&suOverfilledBuffer, fvErrorLevelSystemError, suArgsText},
    {&suCreateFtiClassError, fvErrorLevelSystemError, suArgsText},
    {&suEvolveFtiClassError, fvErrorLevelSystemError, suArgsText},
    /* The effect-less change kinds are reported as plain errors: the
     * upgrade goes on with the next record. */
    {&suNoChangeEffectMethod, fvErrorLevelError, suArgsText},
    {&suCheckCreatedError, fvErrorLevelSystemError, suArgsTwoTexts},
    {&suIllegalDefaultValue, fvErrorLevelError, suArgsText},
    {&suMemCountError, fvErrorLevelError, suArgsCountTextCount},
    {&suClassNameConflict, fvErrorLevelError, suArgsText},
};

// A null text becomes an empty one, so a %s placeholder gets a real string. suLookupWord relies on
// this when it reports a null word.
const char *suArgText(suArg a) {
    const char *t = reinterpret_cast<const char *>(a.word);
    return t != nullptr ? t : "";
}

}  // namespace

// Signals one error by its code. A code outside the known range is reported as a service error
// naming suError itself; that inner call is in range, so the recursion ends after one step.
void suError(unsigned int code, suArg a1, suArg a2, suArg a3) {
    if (code < suErrService || code > suErrNameConflict) {
        suError(suErrService, "suError");
        return;
    }
    // The code is turned into a row index by subtracting the first code: 15030 gives row 5, the
    // invalid syntax record. Rows must therefore stay in code order without gaps.
    const suErrorRow &row = suErrorRows[code - suErrService];
    switch (row.shape) {
    case suArgsNone: fvSignal(row.level, *row.record, nullptr); break;
    case suArgsText: fvSignal(row.level, *row.record, nullptr, suArgText(a1)); break;
    case suArgsCharText:
        // The argument word is cut down to one char and then widened to int, the type a %c
        // placeholder takes in a variable argument list.
        fvSignal(row.level, *row.record, nullptr, static_cast<int>(static_cast<char>(a1.word)),
                 suArgText(a2));
        break;
    case suArgsTwoTexts:
        fvSignal(row.level, *row.record, nullptr, suArgText(a1), suArgText(a2));
        break;
    case suArgsCountTextCount:
        fvSignal(row.level, *row.record, nullptr, static_cast<int>(a1.word), suArgText(a2),
                 static_cast<int>(a3.word));
        break;
    }
}

/* ---- Text helpers ------------------------------------------------------------------------ */

int suCheckCreated(const void *p, const char *operation, const char *what) {
    // Only tests the pointer and reports; releasing anything else already held is left to the
    // caller, as suGrabStr does with its old buffer.
    if (p != nullptr) return 1;
    suError(suErrAllocation, operation, what);
    return 0;
}

// A null text is copied as an empty string, so a null result means only that the allocation failed
// and has been reported. The caller frees the copy with delete[].
char *suNewStr(const char *text) {
    const size_t n = text != nullptr ? strlen(text) : 0;
    char *copy = new (std::nothrow) char[n + 1];
    if (!suCheckCreated(copy, "new", "char[]")) return nullptr;
    if (n > 0) memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Null and the empty text count as equal, so an unset text field does not differ from one that was
// set to "".
int suStrIsDiff(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    return strcmp(a, b) != 0 ? 1 : 0;
}

// The result is either text itself or a new heap string, and the caller must compare pointers to
// know whether to free it. A null text gives a new empty string; a failed allocation gives the
// uncut text.
const char *suFirstNCharsOf(const char *text, unsigned int n) {
    if (text == nullptr) return suNewStr("");
    const size_t length = strlen(text);
    // A cut text takes n + 3 characters, so cutting anything up to that length would save nothing.
    // With n = 20, a word of 23 characters comes back whole and one of 24 becomes its first 20 and
    // "...".
    if (length <= static_cast<size_t>(n) + 3) return text;
    char *cut = new (std::nothrow) char[static_cast<size_t>(n) + 4];
    if (!suCheckCreated(cut, "new", "char[]")) return text;
    memcpy(cut, text, n);
    // Four bytes are copied so that the terminator comes along with the three dots.
    memcpy(cut + n, "...", 4);
    return cut;
}

namespace {

/* Frees a result of suFirstNCharsOf that is not the text it was made from. */
struct suShortText {
    // Kept only for the destructor's comparison. With a null source the text is a fresh empty
    // string, which differs from null and so is freed as well.
    const char *source;
    const char *text;
    suShortText(const char *s, unsigned n) : source(s), text(suFirstNCharsOf(s, n)) {}
    ~suShortText() {
        if (text != source) delete[] text;
    }
    suShortText(const suShortText &) = delete;
    suShortText &operator=(const suShortText &) = delete;
};

/* The leading decimal number of text, an optional sign included; the
 * magnitude saturates above 2^32 so that the callers' conversions
 * saturate as a 32-bit strtoul or strtol does. */
struct suNumber {
    int hasDigits = 0;
    int negative = 0;
    uint64_t magnitude = 0;
    const char *end = nullptr;
};

// Skips no white space, so the number has to start at text. Whatever follows the digits is not
// looked at; end tells the caller where it begins.
suNumber suParseNumber(const char *text) {
    suNumber n;
    const char *p = text;
    if (*p == '+' || *p == '-') {
        n.negative = *p == '-';
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        n.hasDigits = 1;
        // Once the magnitude exceeds 32 bits it is frozen, while further digits are still consumed
        // so that end lands behind the whole number. The largest result is below 2^36, so the
        // 64-bit field cannot overflow.
        if (n.magnitude <= 0xFFFFFFFFull) n.magnitude = n.magnitude * 10 + unsigned(*p - '0');
        ++p;
    }
    // Without digits end goes back to the start, so a lone sign does not count as consumed.
    n.end = n.hasDigits ? p : text;
    return n;
}

// A negative number wraps as strtoul does: "-1" gives 4294967295. A magnitude beyond 32 bits gives
// the maximum whatever the sign, which is why that test comes first.
unsigned int suToUnsigned(const suNumber &n) {
    if (n.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const uint32_t m = static_cast<uint32_t>(n.magnitude);
    return n.negative ? static_cast<uint32_t>(0u - m) : m;
}

int suToSigned(const suNumber &n) {
    if (n.negative) {
        // 2147483648 has no positive int form, so the lower bound is returned directly here and
        // the negation below handles only magnitudes that fit.
        if (n.magnitude >= 0x80000000ull) return INT32_MIN;
        return -static_cast<int>(n.magnitude);
    }
    if (n.magnitude > 0x7FFFFFFFull) return INT32_MAX;
    return static_cast<int>(n.magnitude);
}

}  // namespace

// Copies the part before the delimiter and leaves text unchanged. For "name[5]" and '[' the prefix
// is "name", found is 1 and at points to the '['. Without the delimiter the prefix is the whole
// text. The caller frees prefix with delete[]; on a failed allocation it is unchanged, though
// found and at are already set.
int suGrabSubStr(char *text, char delimiter, unsigned char &found, char *&at, char *&prefix) {
    suSkipSubStr(text, delimiter, found, at);
    const size_t n = static_cast<size_t>(at - text);
    char *copy = new (std::nothrow) char[n + 1];
    if (!suCheckCreated(copy, "new", "char[]")) return 0;
    memcpy(copy, text, n);
    copy[n] = '\0';
    prefix = copy;
    return 1;
}

int suSkipSubStr(char *text, char delimiter, unsigned char &found, char *&at) {
    char *p = text;
    while (*p != '\0' && *p != delimiter) ++p;
    // The scan also stops at the terminator, so a delimiter of '\0' is reported as not found. at
    // then points to the terminator, never beyond it.
    found = *p == delimiter && *p != '\0' ? 1 : 0;
    at = p;
    return 1;
}

int suGrabSubStrToVerify(char *text, const char *expected, char *&after) {
    // A text shorter than expected is handled by the same comparison: its terminator differs from
    // the expected character, so nothing behind it is read.
    for (size_t i = 0; expected[i] != '\0'; ++i) {
        if (text[i] != expected[i]) {
            suShortText seen(text, 20);
            // Reports the expected text from the first difference on, but the seen text from its
            // start: expected "fvHandle(" against "fvHundle(" is reported as "andle(" and
            // "fvHundle(".
            suError(suErrMatch, expected + i, seen.text);
            return 0;
        }
    }
    after = text + strlen(expected);
    return 1;
}

// Reads a number inside a word, such as the size in "name[5]" once text points behind the bracket.
// Without digits end and value keep their former contents.
int suGrabSubUInt(char *text, char *&end, unsigned int &value) {
    const suNumber n = suParseNumber(text);
    if (!n.hasDigits) {
        suError(suErrService, "suGrabSubUInt");
        return 0;
    }
    value = suToUnsigned(n);
    end = const_cast<char *>(n.end);
    return 1;
}

int suClipAt(char c, char *text) {
    char *p = strchr(text, c);
    // strchr finds the terminator when asked for '\0', so that case needs its own test to be
    // refused like a missing delimiter.
    if (p == nullptr || c == '\0') {
        suError(suErrDelimiter, c, text);
        return 0;
    }
    *p = '\0';
    return 1;
}

/* ---- Word reader ------------------------------------------------------------------------- */

namespace {

// The cast keeps the argument in the range isspace accepts. It also turns EOF into an ordinary
// character value, so callers must test for EOF before calling this.
bool suIsSpace(int c) { return isspace(static_cast<unsigned char>(c)) != 0; }

/* Skips white space; the first other character, or EOF. */
int suSkipSpace(std::istream &in) {
    int c;
    // The character that ends the loop has already been taken from the stream; callers must use
    // the returned value as the first character of their word.
    while ((c = in.get()) != std::char_traits<char>::eof() && suIsSpace(c)) {
    }
    return c;
}

}  // namespace

// Reads one word into a fixed buffer of at least one byte, always terminated. The white space
// character behind the word is consumed too. Reaching the end before any word is not signalled
// here, so that each caller can choose its own error.
suWordResult suGrabWord(std::istream &in, char *buffer, size_t size) {
    buffer[0] = '\0';
    int c = suSkipSpace(in);
    if (c == std::char_traits<char>::eof()) {
        // A get at the end sets failbit along with eofbit. Only failbit is removed, so the caller
        // sees a stream at its end and not a failed one.
        in.clear(in.rdstate() & ~std::ios::failbit);
        in.setstate(std::ios::eofbit);
        return suWordEnd;
    }
    size_t n = 0;
    bool tooLong = false;
    while (c != std::char_traits<char>::eof() && !suIsSpace(c)) {
        // One byte stays reserved for the terminator: a size of 4 keeps "abc" of "abcdef". The
        // surplus is still consumed, which leaves the stream behind the word and not in its
        // middle.
        if (n + 1 < size) buffer[n++] = static_cast<char>(c);
        else tooLong = true;
        c = in.get();
    }
    buffer[n] = '\0';
    /* A word that ends the input leaves the stream usable for the caller's
     * end test, as a formatted extraction does. */
    if (c == std::char_traits<char>::eof()) {
        in.clear();
        in.setstate(std::ios::eofbit);
    }
    if (tooLong) {
        suShortText seen(buffer, 20);
        suError(suErrOverfilled, seen.text);
        return suWordTooLong;
    }
    return suWordRead;
}

// Reads a word of growing length into a heap buffer that passes to the caller (delete[]) on
// success; word is untouched on failure. With classNameMode 1, blanks inside angle brackets belong
// to the name: "Map<int, Foo*> x" yields "Map<int, Foo*>". The character that ends the word is
// consumed.
int suGrabStr(std::istream &in, char *&word, unsigned char classNameMode) {
    size_t size = suGrabStrFirstBuffer;
    char *buffer = new (std::nothrow) char[size];
    if (!suCheckCreated(buffer, "new", "char[]")) return 0;

    static const char unnamed[] = "::unnamed";
    const size_t unnamedLength = sizeof unnamed - 1;
    const int eof = std::char_traits<char>::eof();

    int c = suSkipSpace(in);
    size_t n = 0;
    int depth = 0;
    bool tooLong = false;
    bool firstCharacter = true;
    while (true) {
        // Unlike suGrabWord, the end of input is an error even after some characters, because a
        // word counts as complete only when its ending character has been seen.
        if (c == eof) {
            delete[] buffer;
            in.clear();
            in.setstate(std::ios::eofbit);
            suError(suErrEOF);
            return 0;
        }
        bool ends = false;
        if (classNameMode == 1) {
            if (c == '<') {
                ++depth;
            } else if (c == '>') {
                // A '>' without an open '<' ends the name, except as the very first character,
                // where it is taken as part of the word so that the result cannot be empty.
                if (depth > 0) --depth;
                else ends = !firstCharacter;
            } else if (suIsSpace(c) && depth == 0) {
                // A blank directly after "::unnamed" is kept, so "A::unnamed B C" yields
                // "A::unnamed B". The length test comes first because the comparison would
                // otherwise start before the buffer.
                ends = !(n >= unnamedLength &&
                         memcmp(buffer + n - unnamedLength, unnamed, unnamedLength) == 0);
            }
        } else {
            ends = suIsSpace(c);
        }
        if (ends) break;
        firstCharacter = false;
        if (n >= suMaxGrabStr) {
            /* Refused once the word has been consumed to its end. */
            tooLong = true;
        } else {
            // Growing while one byte is still free guarantees room for the terminator written
            // after the loop.
            if (n + 1 >= size) {
                char *bigger = new (std::nothrow) char[size * 2];
                if (!suCheckCreated(bigger, "new", "char[]")) {
                    delete[] buffer;
                    return 0;
                }
                memcpy(bigger, buffer, n);
                delete[] buffer;
                buffer = bigger;
                size *= 2;
            }
            buffer[n++] = static_cast<char>(c);
        }
        c = in.get();
    }
    buffer[n] = '\0';
    if (tooLong) {
        suShortText seen(buffer, 20);
        suError(suErrOverfilled, seen.text);
        delete[] buffer;
        return 0;
    }
    word = buffer;
    return 1;
}

// Compares the next word with expected, which must be a single word without white space and no
// longer than suMaxWord, or it can never match.
int suGrabStrToVerify(std::istream &in, const char *expected) {
    char word[suMaxWord + 1];
    switch (suGrabWord(in, word, sizeof word)) {
    case suWordEnd: suError(suErrEOFContext, expected); return 0;
    // suGrabWord has already signalled the overlong word, so a second error is avoided.
    case suWordTooLong: return 0;
    case suWordRead: break;
    }
    if (strcmp(word, expected) != 0) {
        suShortText seen(word, 20);
        suError(suErrMatch, expected, seen.text);
        return 0;
    }
    return 1;
}

namespace {

/* One number word: 1 with its parse, 0 after an error. */
int suGrabNumber(std::istream &in, suNumber &n, char *word) {
    // The buffer comes from the caller, with room for suMaxWord + 1 bytes, because the end pointer
    // in n points into it and must not outlive it.
    switch (suGrabWord(in, word, suMaxWord + 1)) {
    case suWordEnd: suError(suErrEOF); return 0;
    case suWordTooLong: return 0;
    case suWordRead: break;
    }
    // Missing digits are left for the callers to report. Text behind the number is ignored, so a
    // word "12," reads as 12.
    n = suParseNumber(word);
    return 1;
}

}  // namespace

int suGrabUInt(std::istream &in, unsigned int &value) {
    char word[suMaxWord + 1];
    suNumber n;
    if (!suGrabNumber(in, n, word)) return 0;
    // Stored before the digit test: a word without digits leaves 0 in value and fails, whereas the
    // end of input or an overlong word leaves value unchanged.
    value = suToUnsigned(n);
    if (!n.hasDigits) {
        suError(suErrService, "suGrab32bit");
        return 0;
    }
    return 1;
}

int suGrabInt(std::istream &in, int &value) {
    char word[suMaxWord + 1];
    suNumber n;
    if (!suGrabNumber(in, n, word)) return 0;
    // Out-of-range numbers are clamped without an error: "3000000000" reads as 2147483647.
    value = suToSigned(n);
    if (!n.hasDigits) {
        suError(suErrService, "suGrab32bit");
        return 0;
    }
    return 1;
}

int suGrabBool(std::istream &in, unsigned char &value) {
    char word[suMaxWord + 1];
    suNumber n;
    if (!suGrabNumber(in, n, word)) return 0;
    // Keeps the low 8 bits and does not reduce them to 0 or 1: 2 stays 2 and "-1" becomes 255.
    // suGrabUInt8 depends on this.
    value = static_cast<unsigned char>(suToUnsigned(n) & 0xFFu);
    if (!n.hasDigits) {
        suError(suErrService, "suGrab32bit");
        return 0;
    }
    return 1;
}

int suGrabUInt8(std::istream &in, unsigned char &value) { return suGrabBool(in, value); }

/* ---- List -------------------------------------------------------------------------------- */

suListLink *const suList::restart = reinterpret_cast<suListLink *>(~uintptr_t(0));

// A null cursor means no position: next() then returns null until first() or firstLink() is
// called, while prev() starts from the last item.
suList::suList() : head(nullptr), tail(nullptr), cursor(nullptr), isCopy(0) {}

suList::suList(void *item) : suList() { append(item); }

// Shares the links of other but has its own cursor, so a list can be walked inside another walk of
// it. The links must outlive the copy, and a change of head or tail in one list is not seen by the
// other.
suList::suList(const suList &other)
    : head(other.head), tail(other.tail), cursor(other.cursor), isCopy(1) {}

// Frees the links only, and only for the list that made them. The items are left to their owner,
// since an item may be a record or just a number.
suList::~suList() {
    if (isCopy) return;
    suListLink *l = head;
    while (l != nullptr) {
        suListLink *next = l->next;
        delete l;
        l = next;
    }
}

void suList::append(void *item) {
    suListLink *l = new suListLink{item, nullptr, tail};
    if (tail != nullptr) tail->next = l;
    else head = l;
    tail = l;
}

void suList::prepend(void *item) {
    suListLink *l = new suListLink{item, head, nullptr};
    if (head != nullptr) head->prev = l;
    else tail = l;
    head = l;
}

// Leaves the cursor alone, so it can be used during a walk. The item is passed to equal first and
// the key second. A found item that is itself the number 0 looks the same as no match.
void *suList::find(void *key, unsigned int (*equal)(void *item, void *key)) {
    for (suListLink *l = head; l != nullptr; l = l->next)
        if (equal(l->item, key) != 0) return l->item;
    return nullptr;
}

void *suList::cut() {
    if (cursor == nullptr || cursor == restart) return nullptr;
    suListLink *l = cursor;
    if (l->prev != nullptr) l->prev->next = l->next;
    else head = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    else tail = l->prev;
    // The cursor moves on to the link after the removed one, so a following next() passes over
    // that link: in A, B, C with the cursor on A, cut() returns A and next() then returns C.
    cursor = l->next;
    void *item = l->item;
    delete l;
    return item;
}

void *suList::first() {
    if (head == nullptr) return nullptr;
    cursor = head;
    return head->item;
}

void *suList::last() {
    if (tail == nullptr) return nullptr;
    cursor = tail;
    return tail->item;
}

// Once the walk has passed the last link the cursor is null, and further calls keep returning
// null.
void *suList::next() {
    if (cursor == restart) return first();
    if (cursor == nullptr) return nullptr;
    cursor = cursor->next;
    return cursor != nullptr ? cursor->item : nullptr;
}

void *suList::prev() {
    if (cursor == restart) return first();
    if (cursor == nullptr) return last();
    cursor = cursor->prev;
    return cursor != nullptr ? cursor->item : nullptr;
}

// Walking by links tells an item of 0 from the end of the list, which first() and next() cannot
// do. That matters for lists that hold numbers as items.
suListLink *suList::firstLink() {
    if (head == nullptr) return nullptr;
    cursor = head;
    return head;
}

suListLink *suList::nextLink() {
    if (cursor == restart) return firstLink();
    if (cursor == nullptr) return nullptr;
    cursor = cursor->next;
    return cursor;
}

// Counted by walking the links on each call, so keep it out of loop conditions on long lists.
unsigned int suList::length() const {
    unsigned int n = 0;
    for (suListLink *l = head; l != nullptr; l = l->next) ++n;
    return n;
}

/* ---- Permutation tables ------------------------------------------------------------------ */

unsigned int suEncodeR1[256];
// All zero until suEncodeInit runs. After it, each R table holds every value from 0 to 255 exactly
// once, as a permutation or as its inverse.
unsigned int suEncodeR2[256];
unsigned int suEncodeR3[256];
unsigned char suEncodeX[4099];

namespace {

// The marker is one above the largest byte value, so it cannot be mistaken for a placed entry.
enum : unsigned { suEncodeMarker = 0x100, suEncodeSeed = 0x2545F491u, suEncodeWarmUp = 61 };

/* A 32-bit xorshift step with the value being placed mixed in. */
uint32_t suEncodeStep(uint32_t s, uint32_t mix) {
    // A mix of 0 changes nothing and leaves a plain xorshift step; suEncodeInit uses that for the
    // warm-up and for suEncodeX.
    s ^= mix * 0x9E3779B9u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Zero would map to itself for ever under a plain step, and mixing can produce it, so the seed
    // takes its place.
    return s != 0 ? s : suEncodeSeed;
}

// Places 0 to 255 in turn, stepping the state until its low byte hits a free slot; each value
// takes one slot, which makes the table a permutation. The table must hold only markers on entry,
// or the search may not end. state carries over, so the next table continues the sequence.
void suEncodeFill(unsigned int *table, uint32_t &state) {
    for (unsigned v = 0; v < 256; ++v) {
        do state = suEncodeStep(state, v);
        while (table[state & 0xFFu] != suEncodeMarker);
        table[state & 0xFFu] = v;
    }
}

}  // namespace

void suEncodeInvert(unsigned int *table) {
    unsigned int copy[256];
    // The inverse is written into the same table, so without the copy entries would be overwritten
    // before they are read. An entry table[3] = 7 becomes table[7] = 3.
    memcpy(copy, table, sizeof copy);
    for (unsigned i = 0; i < 256; ++i) table[copy[i] & 0xFFu] = i;
}

// Rebuilds all tables from the fixed seed, so each call with the same argument gives the same
// contents. The tables draw on one running state: changing the seed, the warm-up count or the
// order of the fills changes everything that follows.
void suEncodeInit(int invert) {
    for (unsigned i = 0; i < 256; ++i)
        suEncodeR1[i] = suEncodeR2[i] = suEncodeR3[i] = suEncodeMarker;
    uint32_t state = suEncodeSeed;
    for (unsigned i = 0; i < suEncodeWarmUp; ++i) state = suEncodeStep(state, 0);
    suEncodeFill(suEncodeR1, state);
    suEncodeFill(suEncodeR2, state);
    suEncodeFill(suEncodeR3, state);
    for (size_t i = 0; i < sizeof suEncodeX; ++i) {
        state = suEncodeStep(state, 0);
        // Takes bits 11 and 12 of the state, so each entry is between 0 and 3.
        suEncodeX[i] = static_cast<unsigned char>((state >> 11) & 3u);
    }
    // Inversion comes last and touches only the R tables, so suEncodeX is the same in both modes.
    // The tables are global, so a call replaces the direction set by the one before.
    if (invert != 0) {
        suEncodeInvert(suEncodeR1);
        suEncodeInvert(suEncodeR2);
        suEncodeInvert(suEncodeR3);
    }
}
