/*
 * sutil: the shared helpers of the schema dump and upgrade records
 * (suclass.h, suchange.h): the word tables of the dump text, the word
 * reader over an input stream with its checks and number parsers, text
 * helpers, the error function with its sixteen records, the doubly linked
 * list that holds members, numbers and paths, and the permutation tables.
 *
 * Conventions: every function returns 1 on success and 0 after it has
 * signalled an error through suError (texts "libsu: ..."); what was stored
 * before a failure stays, and nothing ends the process: the caller
 * decides. No locks; the tables are filled at load and only read after.
 *
 * Bounds: every word is read into a bounded buffer. A word longer than the
 * reader's limit (suMaxWord for the number readers and fixed words,
 * suMaxGrabStr for suGrabStr) is consumed up to its end and refused with
 * 15033, so the stream stands after the word and nothing is written past
 * a buffer.
 */
#ifndef FV_SCHEMALIB_SUTIL_H
#define FV_SCHEMALIB_SUTIL_H

#include <stddef.h>
#include <stdint.h>

#include <iosfwd>

#include "fv_error.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"

/* ---- Word tables ------------------------------------------------------------------------- */

/* One row: a value and its word. A table ends with the value 0xFFFFFFFF
 * and a null word; lookups scan from the start, so the first row of a
 * value gives its word. */
struct suWordEntry {
    uint32_t value;
    const char *word;
};
enum : uint32_t { suWordTableEnd = 0xFFFFFFFFu };

extern const suWordEntry memberTypeString[]; /* ftiMemberType */
extern const suWordEntry baseTypeString[];   /* ftiBaseType */
extern const suWordEntry visibilityString[]; /* ftiVisibility */
extern const suWordEntry classTypeString[];  /* ftiClassType */

/* Word to value: exact, case-sensitive. 1 and the value, or 15030 with
 * the word and 0 (the value unchanged). */
int suGetClassType(const char *word, ftiClassType &value);
int suGetMemberType(const char *word, ftiMemberType &value);
int suGetVisibility(const char *word, ftiVisibility &value);
int suGetBaseType(const char *word, ftiBaseType &value);

/* Value to word: the word of the first row with that value, null when the
 * table has none. The texts are static. */
const char *suClassTypeString(ftiClassType value);
const char *suMemberTypeString(ftiMemberType value);
const char *suVisibilityString(ftiVisibility value);
const char *suBaseTypeString(ftiBaseType value);

/* ---- Word reader ------------------------------------------------------------------------- */

enum : size_t {
    suMaxWord = 1023,           /* fixed words and numbers */
    suMaxPathWord = 99,         /* elements of a base-class change's path */
    suMaxGrabStr = 1024 * 1024, /* one word of suGrabStr */
    suGrabStrFirstBuffer = 64   /* suGrabStr's first buffer, doubled as needed */
};

/* One word (white space separated) into a new heap buffer that the caller
 * owns (delete[]). Class-name mode (flag 1): angle brackets nest and
 * inside them white space belongs to the word; a ">" at depth 0 ends the
 * word and is dropped; a blank directly after the text "::unnamed" belongs
 * to the word. End of input before the word ends: 15028; longer than
 * suMaxGrabStr: 15033. On failure word is unchanged. */
int suGrabStr(std::istream &in, char *&word, unsigned char classNameMode);

/* One word of at most suMaxWord characters that must equal expected: end
 * of input 15029 (with expected), another word 15032 (expected and the
 * word's first 20 characters). */
int suGrabStrToVerify(std::istream &in, const char *expected);

/* One number word of at most suMaxWord characters, its leading decimal
 * number (an optional sign included; what follows the digits is
 * ignored). End of input: 15028. No leading digits: the value is set to 0
 * and 15025 ("suGrab32bit") is signalled. suGrabUInt takes the unsigned
 * 32-bit range (a minus gives the value modulo 2^32); suGrabInt a signed
 * 32-bit number; suGrabBool and suGrabUInt8 keep the low 8 bits. */
int suGrabUInt(std::istream &in, unsigned int &value);
int suGrabInt(std::istream &in, int &value);
int suGrabBool(std::istream &in, unsigned char &value);
int suGrabUInt8(std::istream &in, unsigned char &value);

/* Results of suGrabWord. */
enum suWordResult { suWordEnd = 0, suWordRead = 1, suWordTooLong = 2 };
/* The bounded word reader under the others: skips white space and reads
 * one word of at most size - 1 characters into buffer (NUL-terminated).
 * suWordEnd: the input ended before a word (nothing signalled);
 * suWordTooLong: the word was consumed to its end and 15033 signalled with
 * its first characters. */
suWordResult suGrabWord(std::istream &in, char *buffer, size_t size);

/* ---- Text helpers ------------------------------------------------------------------------ */

/* Scans text for delimiter or its end: at points to the delimiter (or the
 * NUL), found tells which; prefix is a new heap copy (delete[]) of what
 * stands before at. 1, or 0 when the copy cannot be made. */
int suGrabSubStr(char *text, char delimiter, unsigned char &found, char *&at, char *&prefix);
/* The same scan without the copy; 1. */
int suSkipSubStr(char *text, char delimiter, unsigned char &found, char *&at);
/* text must begin with expected: after points past the match, 1; at the
 * first difference 15032 (the rest of expected, text's first 20
 * characters) and 0. */
int suGrabSubStrToVerify(char *text, const char *expected, char *&after);
/* The leading decimal number of text (as suGrabUInt); end points after
 * it. No digits: 15025 ("suGrabSubUInt") and 0. */
int suGrabSubUInt(char *text, char *&end, unsigned int &value);
/* Ends text at its first c: 1; none: 15031 (c and text) and 0. */
int suClipAt(char c, char *text);

/* A new heap copy (delete[]) of text, a new empty text for null; null
 * after 15037 when it cannot be made. */
char *suNewStr(const char *text);
/* 1 when the texts differ; null and "" are equal. */
int suStrIsDiff(const char *a, const char *b);
/* 1 when p is not null; otherwise 15037 (operation, what) and 0. */
int suCheckCreated(const void *p, const char *operation, const char *what);
/* text itself when it has at most n + 3 characters; otherwise a new text
 * of its first n characters and "..."; a new empty text for null. The
 * caller frees (delete[]) a result that differs from text. */
const char *suFirstNCharsOf(const char *text, unsigned int n);

/* ---- Errors ------------------------------------------------------------------------------ */

extern const fvError suSvcError;                        /* 15025, level 3 */
extern const fvError suMemCtorMethodError;              /* 15026, level 2 */
extern const fvError suMemCtorUnknownTypeError;         /* 15027, level 2 */
extern const fvError suDumpFilePrematureEOF;            /* 15028, level 2 */
extern const fvError suDumpFilePrematureEOFwithContext; /* 15029, level 2 */
extern const fvError suInvalidSyntax;                   /* 15030, level 2 */
extern const fvError suFailedToReadDelimiter;           /* 15031, level 3 */
extern const fvError suFailedToMatch;                   /* 15032, level 2 */
extern const fvError suOverfilledBuffer;                /* 15033, level 3 */
extern const fvError suCreateFtiClassError;             /* 15034, level 3 */
extern const fvError suEvolveFtiClassError;             /* 15035, level 3 */
extern const fvError suNoChangeEffectMethod;            /* 15036, level 2 */
extern const fvError suCheckCreatedError;               /* 15037, level 3 */
extern const fvError suIllegalDefaultValue;             /* 15038, level 2 */
extern const fvError suMemCountError;                   /* 15039, level 2 */
extern const fvError suClassNameConflict;               /* 15040, level 2 */

enum : unsigned {
    suErrService = 15025,
    suErrMethod = 15026,
    suErrUnknownMemberType = 15027,
    suErrEOF = 15028,
    suErrEOFContext = 15029,
    suErrSyntax = 15030,
    suErrDelimiter = 15031,
    suErrMatch = 15032,
    suErrOverfilled = 15033,
    suErrCreateClass = 15034,
    suErrEvolveClass = 15035,
    suErrNoEffect = 15036,
    suErrAllocation = 15037,
    suErrDefaultValue = 15038,
    suErrMemberCount = 15039,
    suErrNameConflict = 15040
};

/* One argument word of suError: a text, a number or a character, as the
 * message's placeholder needs (a pointer-sized word, so that a text fits). */
struct suArg {
    uintptr_t word;
    suArg() : word(0) {}
    suArg(const char *text) : word(reinterpret_cast<uintptr_t>(text)) {}
    suArg(unsigned int n) : word(n) {}
    suArg(int n) : word(static_cast<unsigned int>(n)) {}
    suArg(char c) : word(static_cast<unsigned char>(c)) {}
};

/* Signals the record of code at its level (fvSignal, no object handle),
 * the argument words filling the message's placeholders in order; a null
 * text prints as "". A code outside 15025..15040 signals 15025 naming
 * "suError". */
void suError(unsigned int code, suArg a1 = suArg(), suArg a2 = suArg(), suArg a3 = suArg());

/* ---- List -------------------------------------------------------------------------------- */

struct suListLink {
    void *item;
    suListLink *next;
    suListLink *prev;
};

/* A doubly linked list of untyped items with one cursor. The list owns its
 * links, never its items. A copy shares the original's links (isCopy) and
 * frees nothing; it must not outlive the original. */
class suList {
public:
    /* The cursor value that makes next and prev start again at the head. */
    static suListLink *const restart;

    suList();
    explicit suList(void *item);
    suList(const suList &other);
    ~suList();
    suList &operator=(const suList &) = delete;

    void append(void *item);
    void prepend(void *item);
    /* The first item, from the head, for which equal(item, key) is not 0;
     * null when none. The cursor is unchanged. */
    void *find(void *key, unsigned int (*equal)(void *item, void *key));
    /* Removes the current link, makes the following one current and
     * returns the removed item; null (nothing removed) without a current
     * link or at the restart marker. */
    void *cut();
    /* Head (tail) becomes current; its item, null for an empty list. */
    void *first();
    void *last();
    /* The following (preceding) link becomes current; its item, null at
     * the end. At the restart marker both act as first; without a current
     * link next returns null and prev acts as last. */
    void *next();
    void *prev();
    suListLink *firstLink();
    suListLink *nextLink();
    unsigned int length() const;

    suListLink *head;
    suListLink *tail;
    suListLink *cursor;
    unsigned char isCopy;
};

/* ---- Permutation tables ------------------------------------------------------------------ */

/* Three permutations of 0..255 and 4,099 two-bit values, filled by
 * suEncodeInit from a fixed seed (deterministic; no secrecy intended or
 * possible). */
extern unsigned int suEncodeR1[256];
extern unsigned int suEncodeR2[256];
extern unsigned int suEncodeR3[256];
extern unsigned char suEncodeX[4099];

/* Fills the tables; with invert not 0 each permutation is then inverted. */
void suEncodeInit(int invert);
/* Replaces the permutation of 0..255 in table by its inverse. */
void suEncodeInvert(unsigned int *table);

#endif
