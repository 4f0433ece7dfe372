// Message catalogs: the registry of built-in and user catalogs, the
// look-up of a number's text (always its default), and message printing.
#include "platform/fnl.h"

#include <stdarg.h>
#include <string.h>

#include "platform/fcm.h"
#include "platform/fos.h"
#include "platform/fss.h"

// Finds the text for a message number and prints it. A request from fvGetMsg, fvGetSigMsg or a
// print function goes through fnlText to fnlLookup, which finds the number's registry entry and
// settles that entry's locale and version states on first use. Only when both have passed does it
// ask fv_catgets, which hands back the default it is given. While it is live, fnlMutex guards the
// entry states and the cached descriptor during a lookup. fnlProcessInit builds that mutex after
// the session manager has started, and fnlProcessTerm takes it away again; lookups work before and
// after.
const char fnlNoMessageFound[] = "NO MESSAGE FOUND\n";

// Used by fv_catgets when its caller gives no default; fnlText has its own text,
// fnlNoMessageFound, for a null default.
static const char fnlNoDefaultMessage[] = "no default message\n";
/* Message 2 of set 3 of a catalog; compared over all 21 bytes, NUL included. */
static const char fnlVersionLine[] = "Version: 6.1.0      ";
static_assert(sizeof fnlVersionLine == 21, "the version line is compared over 21 bytes");

/* Sets inside a catalog. */
enum { fnlSetSigMsg = 1, fnlSetMsg = 2, fnlSetCatalog = 3 };
/* Messages of set 3. */
enum { fnlMsgLocale = 1, fnlMsgVersion = 2 };

/* ---- Registry ---------------------------------------------------------------- */

#define FNL_FREE_ENTRY \
    { nullptr, -1, -1, fnlStateUnchecked, fnlStateUnchecked }

/* Registry order matters: a lookup takes the first entry covering the
 * number, so 14000, in both "fvdt" and "fvqt", belongs to "fvdt". */
static fnlCatalogEntry fnlRegistry[fnlRegistrySize] = {{"fvpi", 0, 999, 0, 0},
                                                       {"fvtm", 1000, 1999, 0, 0},
                                                       {"fvom", 2000, 2699, 0, 0},
                                                       {"fvdc", 2700, 2999, 0, 0},
                                                       {"fvlm", 3000, 3999, 0, 0},
                                                       {"fvsm", 4000, 4999, 0, 0},
                                                       {"fvdb", 5000, 5499, 0, 0},
                                                       {"fved", 5500, 5999, 0, 0},
                                                       {"fvdp", 6000, 6249, 0, 0},
                                                       {"fvdu", 6250, 6499, 0, 0},
                                                       {"fvld", 6500, 6999, 0, 0},
                                                       {"fvmn", 7000, 7499, 0, 0},
                                                       {"fvbr", 7500, 7999, 0, 0},
                                                       {"fvqr", 8000, 8499, 0, 0},
                                                       {"fvsq", 8500, 8999, 0, 0},
                                                       {"fvrm", 9000, 9999, 0, 0},
                                                       {"fvnl", 10000, 10099, 0, 0},
                                                       {"fvog", 10500, 10999, 0, 0},
                                                       {"fvnm", 11000, 11499, 0, 0},
                                                       {"fvts", 11500, 11999, 0, 0},
                                                       {"fvvr", 12500, 12749, 0, 0},
                                                       {"fvdt", 13000, 14000, 0, 0},
                                                       {"fvqt", 14000, 15000, 0, 0},
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY,
                                                       FNL_FREE_ENTRY};
// Entries below this index are in use. It starts at 23, so the first user catalog goes to index
// 23, and 32 - 23 = 9 can be added before fvRegCat refuses.
static int fnlRegistryCount = fnlBuiltinCatalogs;

// Both ends belong to the range, so 999 is still in "fvpi" and 1000 is the first number of "fvtm".
static bool fnlWithin(int32_t number, const fnlCatalogEntry &entry) {
    return entry.first <= number && number <= entry.last;
}

int fvRegCat(const char *name, int32_t first, int32_t last) {
    if (name == nullptr || first < fnlFirstUserNumber || last < first) return 0;
    if (fnlRegistryCount >= fnlRegistrySize) return 0;
    // The loop stops at the count because free entries have a null name, which strcmp must not be
    // given.
    for (int i = 0; i < fnlRegistryCount; ++i) {
        const fnlCatalogEntry &entry = fnlRegistry[i];
        if (strcmp(entry.name, name) == 0) return 0;
        // Catches a new range with an end inside an existing one: with 1000001 to 1000100
        // registered, 1000050 to 1000200 is refused because 1000050 falls inside.
        if (fnlWithin(first, entry) || fnlWithin(last, entry)) return 0;
        // Catches a new range that encloses an existing one. With 1000100 to 1000199 registered,
        // neither end of 1000001 to 1000500 lies inside it, but 1000001 <= 1000100 <= 1000500
        // holds, so it is refused.
        if ((first <= entry.first && entry.first <= last) ||
            (first <= entry.last && entry.last <= last))
            return 0;
    }
    /* The registry keeps its own copy: applications often build the name
     * in a buffer that does not outlive the call. */
    char *copy = fv_strdup(name);
    // When the copy fails, neither the entry nor the count has changed, so the same call can be
    // repeated later.
    if (copy == nullptr) return 0;
    fnlRegistry[fnlRegistryCount] = {copy, first, last, fnlStateUnchecked, fnlStateUnchecked};
    ++fnlRegistryCount;
    return 1;
}

// Returns null for a number in a gap between catalogs, such as 10200. Scanning only the used
// entries matters here too: a free entry runs from -1 to -1 and would otherwise claim the number
// -1.
static fnlCatalogEntry *fnlFindEntry(int32_t number) {
    for (int i = 0; i < fnlRegistryCount; ++i)
        if (fnlWithin(number, fnlRegistry[i])) return &fnlRegistry[i];
    return nullptr;
}

const char *fnlCatalogName(int32_t number) {
    const fnlCatalogEntry *entry = fnlFindEntry(number);
    return entry ? entry->name : nullptr;
}

/* ---- Process start and end ------------------------------------------------------ */

static fosMutex fnlMutex;
// True only between the construction and the destruction of fnlMutex; fnlLock and fnlUnlock test
// it before touching the mutex.
static bool fnlMutexLive = false;
// Stays true after fnlProcessTerm, so a later call of fnlProcessInit returns at once.
static bool fnlProcessInitDone = false;

void fnlProcessInit() {
    if (fnlProcessInitDone) return;
    /* Set first: the session manager's start may come back here. */
    fnlProcessInitDone = true;
    // Must come before fosMutexConstruct, which links the new mutex into the process ring under
    // the ring's own mutex; the session manager's start sets up both.
    fcmProcessInit();
    fosMutexConstruct(&fnlMutex);
    fnlMutexLive = true;
    fcmComponentRegister(fcmComponentFnl, fnlProcessTerm, 0, nullptr, nullptr, nullptr);
}

void fnlProcessTerm() {
    if (!fnlMutexLive) return;
    // Cleared before the mutex is destroyed, so that a lookup made from here on runs unguarded
    // instead of locking a destroyed mutex. It also turns a second call into a no-op.
    fnlMutexLive = false;
    fosMutexDestruct(&fnlMutex);
}

/* Lookups made before process start or after process end (an error printed
 * from an exit handler) run unguarded: only one thread is left then. */
static void fnlLock() {
    if (fnlMutexLive) fosMutexLock(&fnlMutex);
}

static void fnlUnlock() {
    if (fnlMutexLive) fosMutexUnlock(&fnlMutex);
}

/* ---- Catalog descriptors ---------------------------------------------------------- */

static char *fnlOpenName = nullptr;
// Meaningful only while fnlOpenName is not null; the two form a cache of one descriptor.
static fnlCatDesc fnlOpenDesc = {0, 0};

fnlCatDesc fv_catopen(const char *name, int flag) {
    (void)name;
    return fnlCatDesc{flag, 0};
}

void fv_catclose(fnlCatDesc *descriptor) {
    if (descriptor == nullptr) return;
    /* No catalog file is ever opened, so there is nothing to close. */
    descriptor->fileIndex = 0;
    descriptor->open = 0;
}

const char *fv_catgets(fnlCatDesc descriptor, int set, int number, const char *defaultText) {
    (void)set;
    (void)number;
    (void)descriptor;
    // Never returns null, whatever the descriptor, set and number are.
    return defaultText ? defaultText : fnlNoDefaultMessage;
}

fnlCatDesc fvCatOpen(const char *name) {
    if (name == nullptr) return fnlCatDesc{0, 0};
    // Repeated lookups in one catalog reuse the cached descriptor; asking for another name closes
    // and replaces it.
    if (fnlOpenName != nullptr && strcmp(fnlOpenName, name) == 0) return fnlOpenDesc;
    if (fnlOpenName != nullptr) {
        fv_catclose(&fnlOpenDesc);
        fosFree(fnlOpenName);
        fnlOpenName = nullptr;
    }
    fnlOpenDesc = fv_catopen(name, 0);
    // If the copy fails, fnlOpenName stays null. The descriptor is still returned, and the next
    // call simply opens again.
    fnlOpenName = fv_strdup(name);
    return fnlOpenDesc;
}

/* ---- Lookup ------------------------------------------------------------------------ */

/* One pass of the lookup; a pass that changes a catalog's state starts
 * again from the beginning without the mutex. */
static const char *fnlLookup(int32_t number, const char *defaultText, int set) {
    fnlLock();
    fnlCatalogEntry *entry = fnlFindEntry(number);
    // A number outside every range is not an error: its default goes back unchanged, and that may
    // be null.
    if (entry == nullptr) {
        fnlUnlock();
        return defaultText;
    }

    // Runs once per entry, because either outcome moves the state away from unchecked. The locale
    // name passed to the check is "ascii", the default given to fv_catgets.
    if (entry->localeState == fnlStateUnchecked) {
        fnlCatDesc descriptor = fvCatOpen(entry->name);
        if (fssCheckLocale(fv_catgets(descriptor, fnlSetCatalog, fnlMsgLocale, "ascii"))) {
            entry->localeState = fnlStatePassed;
            // The mutex has default attributes and is not meant to be locked twice by one thread,
            // so it is released before the restart. Each restart follows a state that has just
            // left unchecked, so there are at most two.
            fnlUnlock();
            return fnlLookup(number, defaultText, set);
        }
        entry->localeState = fnlStateFailed;
    }

    if (entry->localeState == fnlStatePassed && entry->versionState == fnlStateUnchecked) {
        fnlCatDesc descriptor = fvCatOpen(entry->name);
        const char *versionDefault = set == fnlSetMsg ? defaultText : "-1";
        const char *version = fv_catgets(descriptor, fnlSetCatalog, fnlMsgVersion, versionDefault);
        // The 21 bytes include the NUL, so only an exact match passes, not a longer text that
        // begins the same way. For fvGetSigMsg the version is "-1", which differs in its first
        // byte: the state becomes failed and the caller's default is returned.
        if (version != nullptr && strncmp(version, fnlVersionLine, sizeof fnlVersionLine) == 0) {
            entry->versionState = fnlStatePassed;
            fnlUnlock();
            return fnlLookup(number, defaultText, set);
        }
        entry->versionState = fnlStateFailed;
    }

    const char *result = defaultText;
    // One failed check is enough to keep the default for this entry, and no later lookup tries
    // that check again.
    if (entry->localeState == fnlStatePassed && entry->versionState == fnlStatePassed)
        result = fv_catgets(fvCatOpen(entry->name), set, number, defaultText);
    fnlUnlock();
    return result;
}

static const char *fnlText(int32_t number, const char *defaultText, int set) {
    const char *result = fnlLookup(number, defaultText, set);
    // The lookup returns null only for a null default, for example for a number in no catalog;
    // fnlNoMessageFound then replaces it, so callers always get a printable string.
    if (result == nullptr) result = defaultText;
    return result ? result : fnlNoMessageFound;
}

// The result is often the caller's own defaultText pointer, so it must not be freed and lives no
// longer than that text does.
const char *fvGetMsg(int32_t number, const char *defaultText) {
    return fnlText(number, defaultText, fnlSetMsg);
}

const char *fvGetSigMsg(int32_t number, const char *defaultText) {
    return fnlText(number, defaultText, fnlSetSigMsg);
}

/* ---- Printing ------------------------------------------------------------------------ */

/* The looked-up text is the format: a catalog may reword a message but
 * keeps its conversions in the order of the default text. */
int fvprintf(int32_t number, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // With a null format the text printed is fnlNoMessageFound, which has no conversions, so the
    // arguments are left unused.
    int count = vprintf(fvGetMsg(number, format), arguments);
    va_end(arguments);
    return count;
}

int fvfprintf(int32_t number, FILE *stream, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int count = vfprintf(stream, fvGetMsg(number, format), arguments);
    va_end(arguments);
    return count;
}

// Returns the number of characters written to the buffer, not counting the closing NUL.
int fosprintf(int32_t number, char *buffer, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int count = vsprintf(buffer, fvGetMsg(number, format), arguments);
    va_end(arguments);
    return count;
}

/* ---- Product description ------------------------------------------------------------- */

const char *fvGetPD(int index) {
    static const char *const descriptions[] = {"6.1.0        ", "2001", "Ferravantis, Inc",
                                               "Ferravantis", "Ferravantis/DB"};
    // The limit comes from the table itself, so an added description is covered without a change
    // here. Indexes 0 to 4 are valid; -1 and 5 give null.
    if (index < 0 || index >= static_cast<int>(sizeof descriptions / sizeof descriptions[0]))
        return nullptr;
    return descriptions[index];
}
