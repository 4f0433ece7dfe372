/*
 * Journal records: the record buffer, the field codecs and the codecs of
 * every record kind.
 */
#include "transactions/fsm_logrec.h"

#include <string.h>

#include <initializer_list>

#include "platform/fos.h"
#include "platform/fvcv.h"
#include "storage/startup/fsm.h"
#include "storage/format/fsm_filerec.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "transactions/fsm_logsess.h"

namespace {

// Location numbers handed to fsmErr, so that an error leads back to the codec that raised it. Some
// sites share a number: locShort is used wherever a field wants more bytes than the record still
// has, and locArrayMemory also covers lengths that do not fit in 32 bits.
enum {
    locArrayMemory = 961001,
    locShort = 961002,
    locVersion = 961003,
    locBytesMemory = 961004,
    locBadString = 961005,
    locVmapSize = 961006,
    locPageSize = 961007,
    locRegionSize = 961008,
    locOcMemory = 961009,
    locReplMemory = 961010,
    locReplCount = 961011,
    locLeftOver = 961012,
    locLabelCheck = 961013
};

// The smallest replica name on file: three string counts and two words.
constexpr uint32_t kMinReplNameBytes = 3 * fsmLogCountSize + 2 * fsmLogU32Size;

// The CRC-32C table, one entry per byte value, made when the program is
// compiled.
struct CrcTable {
    // Entry i is the remainder that byte i leaves after its eight bits are worked off, so
    // fsmLogCrc32c can take a whole byte per step.
    uint32_t entry[256];
    // The empty initialiser on entry is needed: before C++20 a constexpr constructor may not leave
    // an array member uninitialised.
    constexpr CrcTable() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // The low bit goes first, as the reflected form of the CRC requires. For i = 128 seven
            // shifts bring c to 1, and the eighth finds that bit set and leaves the bare
            // polynomial, so entry[128] equals fsmLogCheckPolynomial; entry[0] stays 0.
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ fsmLogCheckPolynomial : c >> 1;
            entry[i] = c;
        }
    }
};
// Being constexpr, the table needs no initialisation at run time and can be used by code that runs
// before main.
constexpr CrcTable kCrcTable;

// Whether a byte names a format version this build reads.
bool readableVersion(uint8_t version) {
    // get_version accepts just these two. The older one has neither generation nor check, which is
    // why the label codecs branch on it again.
    return version == fsmLogFormatVersion || version == fsmLogFormatVersionNoCheck;
}

// The page size that both the writing and the reading codecs go by. Without a session, or with a
// session whose size is still 0, the default applies. The get side compares a stored page's size
// with this value, so a journal with pages of one size is refused in a session of another.
unsigned sessionPageSize() {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->pageSize != 0 ? ws->pageSize : unsigned(fsmDefaultPageSize);
}

// Whether values written on `mach` need conversion to the local form.
bool converts(int mach) {
    // The range test comes before the table lookups, so an unknown type cannot index past
    // fvcvDataFormatArray; it counts as needing no conversion. Two different machine types with
    // the same data format need none either.
    return mach != fsmLocalMachType && mach >= 0 && mach < fvcvNumMachTypes &&
           fvcvDataFormatArray[mach] != fvcvDataFormatArray[fsmLocalMachType];
}

// Bytes still unread. The comparison matters because the put functions move pos and leave end
// alone: with pos 14 and end 0 a plain subtraction would wrap to 4294967282, and the length checks
// built on this would let anything through.
uint32_t left(const log_buf *buf) { return buf->end > buf->pos ? buf->end - buf->pos : 0; }

// A request for 0 bytes is made as 1, so that a null result can only mean that memory ran out. The
// error is already raised when null comes back; callers just return failure.
void *allocOrSignal(size_t n, int location) {
    void *p = fosMalloc(n ? n : 1);
    if (p == nullptr) fsmErr(location, fsmMsgNoMemory, int(n));
    return p;
}

// Takes the pointer by reference and clears it, so a record whose fields were released holds no
// stale addresses.
template <typename T> void release(T *&pointer) {
    fosFree(pointer);
    pointer = nullptr;
}

// ---- Replica names and tie-breakers -----------------------------------------------

#define CHECK_OR_FAIL(condition, text) ((condition) ? 1 : fsmAssertFailed(__FILE__, __LINE__, text))

// Works on a partly filled name as well, because getReplName starts from zeroed memory and the
// strings it did not reach are still null.
void freeReplName(fsmLogReplName *name) {
    if (name == nullptr) return;
    fosFree(name->sysName);
    fosFree(name->fName);
    fosFree(name->lockHost);
    fosFree(name);
}

// Each field is checked just before it is put, since getReplName refuses a null string, a zero
// weight or a zero lfdId when it reads the record back. Here as elsewhere fsmFailure is 0 and
// fsmOK is not, which lets the && and || chains stop at the first failure. A failed put may leave
// part of the name in the buffer, so the caller must drop the whole record.
int putReplName(log_buf *buf, const fsmLogReplName *n) {
    if (!CHECK_OR_FAIL(n->sysName, "pLogRepl->sysName") || !put_string(buf, n->sysName)) return 0;
    if (!CHECK_OR_FAIL(n->fName, "pLogRepl->fName") || !put_string(buf, n->fName)) return 0;
    if (!CHECK_OR_FAIL(n->weight > 0, "pLogRepl->weight > 0") || !put_uint32(buf, n->weight))
        return 0;
    if (!CHECK_OR_FAIL(n->lfdId != 0, "pLogRepl->lfdId != 0") || !put_uint32(buf, n->lfdId))
        return 0;
    if (!CHECK_OR_FAIL(n->lockHost, "pLogRepl->lockHost")) return 0;
    return put_string(buf, n->lockHost);
}

int getReplName(log_buf *buf, fsmLogReplName **out) {
    // Zeroed memory is what makes the single failure path below possible: whichever field fails,
    // the later pointers are null.
    fsmLogReplName *n = static_cast<fsmLogReplName *>(fosCalloc(1, sizeof(fsmLogReplName)));
    if (n == nullptr) return fsmErr(locReplMemory, fsmMsgNoMemory, int(sizeof *n));
    // The order of the reads is the file layout and must mirror putReplName. A string stored with
    // count 0 comes back as null and is caught by the check that follows it.
    bool ok = get_string(buf, &n->sysName) && CHECK_OR_FAIL(n->sysName, "pLogRepl->sysName") &&
              get_string(buf, &n->fName) && CHECK_OR_FAIL(n->fName, "pLogRepl->fName") &&
              get_uint32(buf, &n->weight) && CHECK_OR_FAIL(n->weight > 0, "pLogRepl->weight > 0") &&
              get_uint32(buf, &n->lfdId) && CHECK_OR_FAIL(n->lfdId != 0, "pLogRepl->lfdId != 0") &&
              get_string(buf, &n->lockHost) && CHECK_OR_FAIL(n->lockHost, "pLogRepl->lockHost");
    // The half-read name is released here and *out stays untouched, so get_repl_list need not
    // count this entry when it cleans up.
    if (!ok) {
        freeReplName(n);
        return fsmFailure;
    }
    *out = n;
    return fsmOK;
}

// Strings of the payloads, read in order; on failure every string read so
// far is released.
int getStrings(log_buf *buf, std::initializer_list<char **> fields) {
    // All the pointers are cleared before the first read. Otherwise the release loop below would
    // free whatever the fields that were not reached happened to hold.
    for (char **f : fields) *f = nullptr;
    for (char **f : fields) {
        if (get_string(buf, f)) continue;
        // After a failure every field is null again. Callers whose strings are the last thing they
        // read can therefore return failure without releasing anything.
        for (char **g : fields) release(*g);
        return fsmFailure;
    }
    return fsmOK;
}

// Null strings are allowed and travel as a count of 0. The order of the list is the order on file
// and must match the list given to getStrings.
int putStrings(log_buf *buf, std::initializer_list<const char *> fields) {
    for (const char *f : fields)
        if (!put_string(buf, f)) return fsmFailure;
    return fsmOK;
}

}  // namespace

extern "C" {

// ---- Buffer and array ----------------------------------------------------------------

int fsmLogArrayInit(fsmLogArray **array) {
    // Creates the array when *array is null, otherwise reuses the one given. Either way data and
    // capacity are cleared without freeing, so an array passed in must not own a buffer at that
    // moment.
    if (array == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "array");
    if (*array == nullptr) {
        *array = static_cast<fsmLogArray *>(fosCalloc(1, sizeof(fsmLogArray)));
        if (*array == nullptr)
            return fsmErr(locArrayMemory, fsmMsgNoMemory, int(sizeof(fsmLogArray)));
    }
    (*array)->data = nullptr;
    (*array)->capacity = 0;
    return fsmOK;
}

void fsmLogArrayFreeFields(fsmLogArray **array) {
    if (array == nullptr || *array == nullptr) return;
    // Capacity is the mark of ownership: data is freed only when log_buf_need has recorded a size
    // for it.
    if ((*array)->capacity != 0) fosFree((*array)->data);
    fosFree(*array);
    *array = nullptr;
}

// The array is shared, not copied, and must outlive the buffer. A buffer starts with the machine
// type of the session's journal; get_mach_type replaces it when a label is read.
void log_buf_init(log_buf *buf, fsmLogArray *array) {
    buf->end = 0;
    buf->pos = 0;
    buf->array = array;
    buf->mach = fsmLogMach();
}

// Makes room for n bytes in total, counted from the start of the array and not from pos. The block
// may move, so a pointer into data must be taken again after any put.
int log_buf_need(log_buf *buf, uint32_t n) {
    fsmLogArray *a = buf->array;
    if (a == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "buf->array");
    if (a->capacity >= n) return fsmOK;
    // Growing by half as much again keeps a record built from many small puts from reallocating at
    // each field: a need of 100 bytes gets 150. The sum is made in 64 bits and capped, because a
    // need of 0xC0000000 would otherwise wrap to 0x20000000, less than was asked for.
    uint64_t grown = uint64_t(n) + n / 2;
    if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
    void *data = fosRealloc(a->data, size_t(grown));
    // The fields change only after the allocation succeeded, so on failure the array still
    // describes its old block.
    if (data == nullptr) return fsmErr(locArrayMemory, fsmMsgNoMemory, int(n));
    a->data = static_cast<uint8_t *>(data);
    a->capacity = uint32_t(grown);
    return fsmOK;
}

// Turns the buffer to reading: end bounds the get functions and pos starts at 0. The source must
// not lie in the buffer's own array, since making room may move that block and memcpy does not
// allow overlap.
int log_buf_fill_from_memory(log_buf *buf, const void *bytes, uint32_t n) {
    if (!log_buf_need(buf, n)) return fsmFailure;
    if (n != 0) memcpy(buf->array->data, bytes, n);
    buf->end = n;
    buf->pos = 0;
    return fsmOK;
}

// ---- Primitive fields ---------------------------------------------------------------------

int put_bytes(log_buf *buf, const void *src, uint32_t n) {
    // Tested by subtraction, because pos + n could itself wrap in 32 bits and ask log_buf_need for
    // too little room.
    if (n > 0xFFFFFFFFu - buf->pos) return fsmErr(locArrayMemory, fsmMsgNoMemory, -1);
    if (!log_buf_need(buf, buf->pos + n)) return fsmFailure;
    // Writes at pos and advances it; end is not touched. While a record is being built its size is
    // therefore pos. The test for 0 keeps memcpy away from null pointers, which it does not accept
    // even for no bytes: a null source or an array that has no block yet.
    if (n != 0) memcpy(buf->array->data + buf->pos, src, n);
    buf->pos += n;
    return fsmOK;
}

// Either the whole field is read or nothing is: on a short record pos stays where it was and dst
// is not written.
int get_bytes(log_buf *buf, void *dst, uint32_t n) {
    if (left(buf) < n) return fsmErr(locShort, fsmMsgJournalShort, int(n), int(left(buf)));
    if (n != 0) memcpy(dst, buf->array->data + buf->pos, n);
    buf->pos += n;
    return fsmOK;
}

// Numbers go out in the writer's own byte order and packed without padding. The reader converts
// them, using the machine type from the label, so writing costs no conversion.
int put_uint8(log_buf *buf, uint8_t value) { return put_bytes(buf, &value, 1); }
int get_uint8(log_buf *buf, uint8_t *value) { return get_bytes(buf, value, 1); }
int put_uint16(log_buf *buf, uint16_t value) { return put_bytes(buf, &value, 2); }
int put_uint32(log_buf *buf, uint32_t value) { return put_bytes(buf, &value, 4); }
int put_int32(log_buf *buf, int32_t value) { return put_bytes(buf, &value, 4); }

// The bytes are copied out first and converted in the caller's variable. The buffer keeps the
// record as written, which the checks computed over its raw bytes depend on.
int get_uint16(log_buf *buf, uint16_t *value) {
    if (!get_bytes(buf, value, 2)) return fsmFailure;
    return converts(buf->mach) ? fsmConvU16(value, value, buf->mach, fsmLocalMachType, 1, 1)
                               : fsmOK;
}

int get_uint32(log_buf *buf, uint32_t *value) {
    if (!get_bytes(buf, value, 4)) return fsmFailure;
    return converts(buf->mach) ? fsmConvU32(value, value, buf->mach, fsmLocalMachType, 1, 1)
                               : fsmOK;
}

int get_int32(log_buf *buf, int32_t *value) {
    // Read as an unsigned word so that the conversion is shared, then copied bit for bit, which
    // keeps the sign: 0xFFFFFFFF becomes -1.
    uint32_t word;
    if (!get_uint32(buf, &word)) return fsmFailure;
    memcpy(value, &word, sizeof word);
    return fsmOK;
}

// Sets the type for the rest of this buffer and, through fsmLogSetMach, for the session's journal,
// from which log_buf_init takes the type of later buffers. The byte is checked first, so an
// unknown type changes neither.
int get_mach_type(log_buf *buf, uint8_t *type) {
    if (!get_uint8(buf, type)) return fsmFailure;
    if (fsmPageConvNeeded(*type) < 0) return fsmFailure;  // above 25: 4571
    buf->mach = *type;
    fsmLogSetMach(*type);
    return fsmOK;
}

// On an unreadable version the byte has already been stored in *version, but the failure stops the
// label codec before it reads fields whose layout would be unknown.
int get_version(log_buf *buf, uint8_t *version) {
    if (!get_uint8(buf, version)) return fsmFailure;
    if (!readableVersion(*version))
        return fsmErr(locVersion, fsmMsgJournalVersion, int(*version), int(fsmLogFormatVersion));
    return fsmOK;
}

// The common shape of variable data: a 32-bit count, then that many bytes. With n = 0 the count
// alone is written and bytes may be null.
int put_counted_bytes(log_buf *buf, uint32_t n, const void *bytes) {
    if (!put_uint32(buf, n)) return fsmFailure;
    return put_bytes(buf, bytes, n);
}

int allocate_and_get_bytes(log_buf *buf, uint32_t n, void **bytes) {
    *bytes = nullptr;
    // A count beyond the record is refused before anything is allocated.
    if (left(buf) < n) return fsmErr(locShort, fsmMsgJournalShort, int(n), int(left(buf)));
    // The caller owns the block and releases it with fosFree. For n = 0 it still gets a block of
    // one byte; get_counted_bytes differs and gives null for a count of 0.
    void *p = allocOrSignal(n, locBytesMemory);
    if (p == nullptr) return fsmFailure;
    // The status can be ignored: the bytes left were compared with n above, and nothing has moved
    // pos since.
    get_bytes(buf, p, n);
    *bytes = p;
    return fsmOK;
}

int get_counted_bytes(log_buf *buf, uint32_t *n, void **bytes) {
    *bytes = nullptr;
    if (!get_uint32(buf, n)) return fsmFailure;
    // An absent field is a bare count of 0, and the null pointer set above is its whole result.
    if (*n == 0) return fsmOK;
    return allocate_and_get_bytes(buf, *n, bytes);
}

// The count includes the terminating NUL, which keeps null and empty apart on file: null is count
// 0 with nothing after it, an empty string is count 1 and one NUL byte, and "abc" is count 4 and
// four bytes.
int put_string(log_buf *buf, const char *string) {
    if (string == nullptr) return put_uint32(buf, 0);
    size_t n = strlen(string) + 1;
    if (n > 0xFFFFFFFFu) return fsmErr(locArrayMemory, fsmMsgNoMemory, -1);
    return put_counted_bytes(buf, uint32_t(n), string);
}

int get_string(log_buf *buf, char **string) {
    uint32_t n = 0;
    void *bytes = nullptr;
    *string = nullptr;
    if (!get_counted_bytes(buf, &n, &bytes)) return fsmFailure;
    if (n == 0) return fsmOK;
    // The last counted byte must be the NUL, or strlen and its kin would run past the block. With
    // n at least 1 here the index cannot fall below 0. A NUL earlier in the bytes is accepted; the
    // string then simply ends sooner.
    if (static_cast<char *>(bytes)[n - 1] != '\0') {
        fosFree(bytes);
        return fsmErr(locBadString, fsmMsgJournalBadString);
    }
    *string = static_cast<char *>(bytes);
    return fsmOK;
}

// The page goes as 16 bits here, which makes eight bytes in all. put_map_desc has the same four
// fields with a 32-bit page, ten bytes, so the two are not interchangeable.
int put_oid(log_buf *buf, const fsmOID *oid) {
    return put_uint16(buf, oid->db) && put_uint16(buf, oid->oc) && put_uint16(buf, oid->page) &&
                   put_uint16(buf, oid->slot)
               ? fsmOK
               : fsmFailure;
}

int get_oid(log_buf *buf, fsmOID *oid) {
    return get_uint16(buf, &oid->db) && get_uint16(buf, &oid->oc) && get_uint16(buf, &oid->page) &&
                   get_uint16(buf, &oid->slot)
               ? fsmOK
               : fsmFailure;
}

int put_map_desc(log_buf *buf, const fsmLogPMapDesc *d) {
    return put_uint16(buf, d->db) && put_uint16(buf, d->oc) && put_uint32(buf, d->page) &&
                   put_uint16(buf, d->slot)
               ? fsmOK
               : fsmFailure;
}

// The conditions run from left to right, so the reads happen in file order. After a failure the
// fields already read keep their new values and the descriptor must not be used.
int get_map_desc(log_buf *buf, fsmLogPMapDesc *d) {
    return get_uint16(buf, &d->db) && get_uint16(buf, &d->oc) && get_uint32(buf, &d->page) &&
                   get_uint16(buf, &d->slot)
               ? fsmOK
               : fsmFailure;
}

int put_idxkey(log_buf *buf, const fsmIdxkey *key) {
    return put_counted_bytes(buf, key->length, key->bytes);
}

int get_idxkey(log_buf *buf, fsmIdxkey *key) {
    void *bytes = nullptr;
    // On failure key->bytes is left as it was, so the caller has to set it to null beforehand, as
    // decode_idx does. A key of length 0 comes back with null bytes.
    if (!get_counted_bytes(buf, &key->length, &bytes)) return fsmFailure;
    key->bytes = static_cast<uint8_t *>(bytes);
    return fsmOK;
}

// ---- Whole structures --------------------------------------------------------------

int put_vmap(log_buf *buf, const fsmVmap *vmap) {
    // The size is worked out from the map's own mapSize, so a map of 3 entries goes out as the
    // header plus 3 entries. get_vmap repeats the sum and refuses a count that differs.
    if (vmap == nullptr) return put_uint32(buf, 0);
    uint32_t n = fsmLogVmapHeaderSize + fsmLogVmapEntrySize * uint32_t(vmap->mapSize);
    return put_counted_bytes(buf, n, vmap);
}

int get_vmap(log_buf *buf, fsmVmap **vmap) {
    *vmap = nullptr;
    uint32_t n;
    if (!get_uint32(buf, &n)) return fsmFailure;
    if (n == 0) return fsmOK;
    // The header must be there in full before mapSize is picked out of it, and all the counted
    // bytes must lie within the record. The error names the header's size when the count is
    // smaller than that, otherwise the count.
    if (n < fsmLogVmapHeaderSize || left(buf) < n)
        return fsmErr(locShort, fsmMsgJournalShort,
                      int(n < uint32_t(fsmLogVmapHeaderSize) ? uint32_t(fsmLogVmapHeaderSize) : n),
                      int(left(buf)));
    // The map size in the local form decides how many entries the count
    // must hold; a disagreement is refused before anything is converted.
    uint16_t mapSize;
    // Copied with memcpy because fields are packed and the map can start at any address. Neither
    // pos nor the buffer's bytes change; the whole map is read from the same place below.
    memcpy(&mapSize, buf->array->data + buf->pos + fsmLogVmapMapSizeOffset, sizeof mapSize);
    if (converts(buf->mach) && !fsmConvU16(&mapSize, &mapSize, buf->mach, fsmLocalMachType, 1, 1))
        return fsmFailure;
    uint32_t need = fsmLogVmapHeaderSize + fsmLogVmapEntrySize * uint32_t(mapSize);
    // The count and the map's own size must agree exactly. If mapSize could claim more than n
    // holds, the conversion and later users would run past the allocated block.
    if (need != n) return fsmErr(locVmapSize, fsmMsgJournalShort, int(need), int(n));
    // Room for the record's declared first entry even when the map has none.
    fsmVmap *map = static_cast<fsmVmap *>(
        allocOrSignal(n < sizeof(fsmVmap) ? sizeof(fsmVmap) : n, locBytesMemory));
    if (map == nullptr) return fsmFailure;
    // Clears the whole block, because when n is less than sizeof(fsmVmap) the read below does not
    // fill it.
    memset(map, 0, n < sizeof(fsmVmap) ? sizeof(fsmVmap) : n);
    get_bytes(buf, map, n);
    // Converted in place as one structure, after the copy, so the record in the buffer is not
    // altered.
    if (converts(buf->mach) &&
        fsmConvVmap(map, map, buf->mach, fsmLocalMachType, fsmConvRead) != fsmOK) {
        fosFree(map);
        return fsmFailure;
    }
    *vmap = map;
    return fsmOK;
}

// The count is the session's page size and not something read from the page, so the caller must
// hand over at least that many bytes. A null page is a count of 0 and is read back as null.
int put_map_page(log_buf *buf, const void *page) {
    if (page == nullptr) return put_uint32(buf, 0);
    return put_counted_bytes(buf, sessionPageSize(), page);
}

int get_map_page(log_buf *buf, void **page) {
    *page = nullptr;
    uint32_t n;
    if (!get_uint32(buf, &n)) return fsmFailure;
    if (n == 0) return fsmOK;
    const unsigned size = sessionPageSize();
    // Exact equality is asked for, not merely enough bytes: what is returned is used as a page of
    // the session's size.
    if (n != size) return fsmErr(locPageSize, fsmMsgJournalShort, int(size), int(n));
    void *p = nullptr;
    if (!allocate_and_get_bytes(buf, n, &p)) return fsmFailure;
    // The page's machine byte names the journal's writer: the free-page
    // map was journalled as that machine held it in memory.
    static_cast<fsmPG *>(p)->arch = uint8_t(buf->mach);
    // fsmConvMapPg is given no machine type, so the arch byte stored just before has to be in
    // place when it is called.
    if (converts(buf->mach) && fsmConvMapPg(p, fsmConvRead) != fsmOK) {
        fosFree(p);
        return fsmFailure;
    }
    *page = p;
    return fsmOK;
}

int put_region_map(log_buf *buf, const fsmRegion *regions) {
    if (regions == nullptr) return put_uint32(buf, 0);
    // Entry 0's size is the number of entries, itself included, so a list of 4 is written as four
    // entries. The product is made in 64 bits so that a large count is refused instead of wrapping
    // to a small one.
    uint64_t n = uint64_t(fsmLogRegionEntrySize) * regions[0].size;
    if (n > 0xFFFFFFFFu) return fsmErr(locArrayMemory, fsmMsgNoMemory, -1);
    return put_counted_bytes(buf, uint32_t(n), regions);
}

int get_region_map(log_buf *buf, fsmRegion **regions) {
    *regions = nullptr;
    uint32_t n = 0;
    void *bytes = nullptr;
    if (!get_counted_bytes(buf, &n, &bytes)) return fsmFailure;
    if (n == 0) return fsmOK;
    fsmRegion *list = static_cast<fsmRegion *>(bytes);
    // The division into whole entries is tested before the conversion, which works on 32-bit words
    // (n / 4 of them), and before entry 0 is looked at. As n is not 0 here, a whole multiple means
    // that entry 0 exists.
    bool ok = n % fsmLogRegionEntrySize == 0;
    if (ok && converts(buf->mach))
        ok = fsmConvU32(list, list, buf->mach, fsmLocalMachType, int(n / 4), 1) == fsmOK;
    else if (!ok)
        fsmErr(locRegionSize, fsmMsgJournalShort,
               int((n / fsmLogRegionEntrySize + 1) * fsmLogRegionEntrySize), int(n));
    // Entry 0 counts the entries; a list that claims more than it holds
    // would send its users past the end.
    if (ok && uint64_t(list[0].size) * fsmLogRegionEntrySize != n) {
        // If entry 0 says 5 and the bytes hold 4 entries, the list is refused with both sizes in
        // the message. This has to come after the conversion, since the size is only meaningful in
        // the local form.
        fsmErr(locRegionSize, fsmMsgJournalShort,
               int(uint64_t(list[0].size) * fsmLogRegionEntrySize), int(n));
        ok = false;
    }
    if (!ok) {
        fosFree(bytes);
        return fsmFailure;
    }
    *regions = list;
    return fsmOK;
}

int put_oc_disk(log_buf *buf, const ocDisk *record) {
    // There is no count in front, because the size is fixed. The structure goes as it lies in
    // memory, so a change to ocDisk changes the journal's format; the assertion below catches one
    // that changes its size.
    return put_bytes(buf, record, fsmLogOcDiskSize);
}

int get_oc_disk(log_buf *buf, ocDisk **record) {
    *record = nullptr;
    void *p = nullptr;
    if (!allocate_and_get_bytes(buf, fsmLogOcDiskSize, &p)) return fsmFailure;
    // The size is the same for every writer, so the record can be read first and converted in
    // place afterwards.
    if (converts(buf->mach) && fsmConvOc(p, buf->mach, fsmLocalMachType) != fsmOK) {
        fosFree(p);
        return fsmFailure;
    }
    *record = static_cast<ocDisk *>(p);
    return fsmOK;
}

static_assert(sizeof(ocDisk) == fsmLogOcDiskSize, "the journal stores the whole record");

// Unlike a replica's weight, the weight here is not checked and may be 0. The lfdId and the lock
// host are required, as get_tie_bkr will refuse a record without them.
int put_tie_bkr(log_buf *buf, const fsmLogTieBkr *pKey) {
    if (!put_uint32(buf, pKey->weight)) return fsmFailure;
    if (!CHECK_OR_FAIL(pKey->lfdId != 0, "pKey->lfdId != 0") || !put_uint32(buf, pKey->lfdId))
        return fsmFailure;
    if (!CHECK_OR_FAIL(pKey->lockHost, "pKey->lockHost")) return fsmFailure;
    return put_string(buf, pKey->lockHost);
}

int get_tie_bkr(log_buf *buf, fsmLogTieBkr **pKey) {
    fsmLogTieBkr *t = static_cast<fsmLogTieBkr *>(fosCalloc(1, sizeof(fsmLogTieBkr)));
    *pKey = nullptr;
    if (t == nullptr) return fsmErr(locReplMemory, fsmMsgNoMemory, int(sizeof *t));
    bool ok = get_uint32(buf, &t->weight) && get_uint32(buf, &t->lfdId) &&
              CHECK_OR_FAIL(t->lfdId != 0, "(*pKey)->lfdId != 0") &&
              get_string(buf, &t->lockHost) && CHECK_OR_FAIL(t->lockHost, "(*pKey)->lockHost");
    // As with getReplName, the zeroed block lets one call release whatever was read, and *pKey
    // stays null for the caller.
    if (!ok) {
        fsmFreeTieBkr(t);
        return fsmFailure;
    }
    *pKey = t;
    return fsmOK;
}

// An optional tie-breaker: a word of 1 followed by its fields, or a word of 0 and nothing more.
// The pointer itself decides, whereas put_repl_list goes by a separate hasTieBkr flag.
int put_tie_bkr_wrapper(log_buf *buf, const fsmLogTieBkr *tieBkr) {
    if (!put_uint32(buf, tieBkr != nullptr ? 1 : 0)) return fsmFailure;
    return tieBkr != nullptr ? put_tie_bkr(buf, tieBkr) : fsmOK;
}

int get_tie_bkr_wrapper(log_buf *buf, fsmLogTieBkr **tieBkr) {
    uint32_t present;
    *tieBkr = nullptr;
    if (!get_uint32(buf, &present)) return fsmFailure;
    // Any word other than 0 counts as present, although the writer only puts 1.
    return present != 0 ? get_tie_bkr(buf, tieBkr) : fsmOK;
}

int put_repl_list(log_buf *buf, const fsmLogReplList *list) {
    // The layout is the flag, the tie-breaker if the flag is set, the number of names, then the
    // names. The flag is written as it stands and tested against 0 on both sides.
    if (!put_int32(buf, list->hasTieBkr)) return fsmFailure;
    if (list->hasTieBkr != 0) {
        if (!CHECK_OR_FAIL(list->tieBkr, "replList->tieBkr")) return fsmFailure;
        if (!put_tie_bkr(buf, list->tieBkr)) return fsmFailure;
    }
    if (!put_int32(buf, list->numReplicas)) return fsmFailure;
    // A negative count writes no names, but it does go into the record, and get_repl_list refuses
    // it.
    for (int32_t i = 0; i < list->numReplicas; ++i)
        if (!putReplName(buf, list->replicas[i])) return fsmFailure;
    return fsmOK;
}

int get_repl_list(log_buf *buf, fsmLogReplList *list) {
    // Cleared first, so that the failure path may release every member whatever point was reached.
    memset(list, 0, sizeof *list);
    if (!get_int32(buf, &list->hasTieBkr)) return fsmFailure;
    // Nothing needs releasing at this point: get_tie_bkr leaves a null pointer when it fails. From
    // here on failures go through the label, because the tie-breaker may be held.
    if (list->hasTieBkr != 0 && !get_tie_bkr(buf, &list->tieBkr)) return fsmFailure;
    int32_t count;
    if (!get_int32(buf, &count)) goto failed;
    // Every image takes at least kMinReplNameBytes: a count the record
    // cannot hold is refused before the array is allocated.
    if (count < 0 || uint64_t(count) * kMinReplNameBytes > left(buf)) {
        // Three 4-byte counts and two 4-byte words make 20 bytes for the smallest name. A count of
        // 3 with 40 bytes left is thus refused, as 60 would be needed; without this a damaged
        // count could ask for gigabytes. The product is made in 64 bits so that it cannot wrap.
        fsmErr(locReplCount, fsmMsgJournalShort,
               int(uint64_t(count < 0 ? 0 : count) * kMinReplNameBytes), int(left(buf)));
        goto failed;
    }
    if (count > 0) {
        list->replicas = static_cast<fsmLogReplName **>(
            fosCalloc(size_t(count), sizeof(fsmLogReplName *)));
        // The array is zeroed by fosCalloc. With a count of 0 it is not allocated at all and
        // replicas stays null.
        if (list->replicas == nullptr) {
            fsmErr(locReplMemory, fsmMsgNoMemory, int(size_t(count) * sizeof(fsmLogReplName *)));
            goto failed;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!getReplName(buf, &list->replicas[i])) goto failed;
        // numReplicas follows the names actually read, so the failure path releases those and no
        // others; the name that failed was released by getReplName itself.
        list->numReplicas = i + 1;
    }
    list->numReplicas = count;
    return fsmOK;

// Releases the finished names, the array and the tie-breaker, then clears the list, so that a
// caller sees an empty list and need not release anything.
failed:
    for (int32_t i = 0; i < list->numReplicas; ++i) freeReplName(list->replicas[i]);
    fosFree(list->replicas);
    fsmFreeTieBkr(list->tieBkr);
    memset(list, 0, sizeof *list);
    return fsmFailure;
}

// A linear search that answers with fsmOK or fsmFailure, to be read as yes or no; no error is
// raised when the partition is not there. Empty slots are skipped.
int lfd_in_repl_list(const fsmLogReplList *list, uint32_t lfdId) {
    for (int32_t i = 0; i < list->numReplicas; ++i)
        if (list->replicas[i] != nullptr && list->replicas[i]->lfdId == lfdId) return fsmOK;
    return fsmFailure;
}

void fsmFreeTieBkr(fsmLogTieBkr *tieBkr) {
    if (tieBkr == nullptr) return;
    fosFree(tieBkr->lockHost);
    fosFree(tieBkr);
}

// Releases what the record points to, not the record itself, which stays with the caller.
void fsmFreeDBTieBkrLog(fsmLogRecDBTieBkr *record) {
    if (record != nullptr) free_db_tiebkr_fields(record);
}

void fsmFreeReplList(fsmLogReplList *replList) {
    // A null list is reported as a failed assertion, unlike a null tie-breaker or a null record,
    // which the two functions above accept quietly.
    if (!CHECK_OR_FAIL(replList, "replList")) return;
    fsmFreeTieBkr(replList->tieBkr);
    replList->tieBkr = nullptr;
    replList->hasTieBkr = 0;
    for (int32_t i = 0; i < replList->numReplicas; ++i) {
        fsmLogReplName *pLogRepl = replList->replicas[i];
        if (pLogRepl == nullptr) continue;
        // The results are ignored on purpose of cleaning up: a name with a missing string is
        // reported and then released like the others. Null slots were skipped just before.
        CHECK_OR_FAIL(pLogRepl->sysName, "pLogRepl->sysName");
        CHECK_OR_FAIL(pLogRepl->fName, "pLogRepl->fName");
        CHECK_OR_FAIL(pLogRepl->lockHost, "pLogRepl->lockHost");
        freeReplName(pLogRepl);
    }
    // The array goes after the names it points to. Members are then reset, so the list is a valid
    // empty one.
    fosFree(replList->replicas);
    replList->replicas = nullptr;
    replList->numReplicas = 0;
}

// ---- Checks ------------------------------------------------------------------------------------

uint32_t fsmLogCrc32c(uint32_t crc, const void *bytes, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // The inversion on entry undoes the one on exit, so a check can be continued: with the result
    // for part A passed in as crc, running over part B gives the same value as one run over A and
    // B together. A new run starts with 0.
    uint32_t c = ~crc;
    for (size_t i = 0; i < n; ++i) c = kCrcTable.entry[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t fsmLogRecordCheck(uint32_t generation, const void *record, uint32_t n) {
    // The generation is laid out low byte first by shifts, not copied from memory, so that the
    // check is the same on every machine: 0x01020304 becomes 04 03 02 01.
    const uint8_t g[fsmLogCheckGenerationSize] = {uint8_t(generation), uint8_t(generation >> 8),
                                                  uint8_t(generation >> 16),
                                                  uint8_t(generation >> 24)};
    // The generation is run through first and the record continues from it. The same record bytes
    // under another generation thus give another check, and a record of an older generation is not
    // taken for one of the current generation. The record's bytes are used raw, before any
    // conversion.
    return fsmLogCrc32c(fsmLogCrc32c(0, g, sizeof g), record, n);
}

int fsmLogLabelGenerationOf(const uint8_t *bytes, uint32_t n, uint32_t *generation) {
    // A quiet test of raw label bytes: an unfit label gives 0 and leaves *generation alone, and
    // nothing is stored in a buffer or in the session. The length is tested before any byte is
    // looked at. A label of the version without checks also gives 0, as it has no generation.
    if (n < fsmLogLabelSize || bytes[fsmLogLabelVersionOffset] != fsmLogFormatVersion) return 0;
    const int mach = bytes[fsmLogLabelArchOffset];
    if (mach >= fvcvNumMachTypes) return 0;
    uint32_t check, g;
    // Both words are copied out before they are converted, because the check below is taken over
    // the label as written, in the writer's byte order.
    memcpy(&check, bytes + fsmLogLabelCheckOffset, sizeof check);
    memcpy(&g, bytes + fsmLogLabelGenerationOffset, sizeof g);
    if (converts(mach) && (fsmConvU32(&check, &check, mach, fsmLocalMachType, 1, 1) != fsmOK ||
                           fsmConvU32(&g, &g, mach, fsmLocalMachType, 1, 1) != fsmOK))
        return 0;
    if (check != fsmLogCrc32c(0, bytes, fsmLogLabelCheckedSize)) return 0;
    *generation = g;
    return 1;
}

// ---- Label and header -----------------------------------------------------------------------

int encode_label(log_buf *buf, const fsmLogRecLabel *r) {
    // The label need not begin at the start of the buffer, so its position is kept for the check.
    const uint32_t start = buf->pos;
    if (!put_uint8(buf, r->arch) || !put_uint8(buf, r->version) || !put_uint32(buf, r->log_lfd) ||
        !put_uint32(buf, r->timestamp) || !put_uint8(buf, r->src))
        return fsmFailure;
    // The older layout ends here, after 1 + 1 + 4 + 4 + 1 = 11 bytes. Any other version gets the
    // generation and the check, 19 bytes in all.
    if (r->version == fsmLogFormatVersionNoCheck) return fsmOK;
    if (!put_uint32(buf, r->generation)) return fsmFailure;
    // The check is computed here and r->check is not used. It covers bytes already in the buffer,
    // so the generation has to be put first; and it is worked out before put_uint32 runs, which
    // may move the block.
    return put_uint32(buf, fsmLogCrc32c(0, buf->array->data + start, fsmLogLabelCheckedSize));
}

int decode_label(log_buf *buf, fsmLogRecLabel *r) {
    const uint32_t start = buf->pos;
    // Cleared so that a label of the older version shows 0 for both and not what was in the record
    // before.
    r->generation = r->check = 0;
    // The machine type first: it decides how everything after it converts.
    if (!get_mach_type(buf, &r->arch) || !get_version(buf, &r->version) ||
        !get_uint32(buf, &r->log_lfd) || !get_uint32(buf, &r->timestamp) ||
        !get_uint8(buf, &r->src))
        return fsmFailure;
    if (r->version == fsmLogFormatVersionNoCheck) return fsmOK;
    if (!get_uint32(buf, &r->generation) || !get_uint32(buf, &r->check)) return fsmFailure;
    // Computed over the bytes in the buffer, which the get functions leave as the writer stored
    // them, and compared with the check in local form. Both sides are then right for a journal
    // from a machine of another byte order.
    const uint32_t computed = fsmLogCrc32c(0, buf->array->data + start, fsmLogLabelCheckedSize);
    // The fields are already filled in when this fails, and get_mach_type has set the session's
    // journal type, so a caller has to go by the status and not by the contents.
    if (computed != r->check)
        return fsmErr(locLabelCheck, fsmMsgJournalCheck, "label", 0, r->check, computed);
    return fsmOK;
}

void free_label_fields(fsmLogRecLabel *) {}

// Writes 4 + 4 + 4 + 1 + 1 = 14 bytes. fsmLogEncodeRecord leaves fsmLogHeaderSize bytes free for
// them, so a field added here must be matched by that constant, or the header and the payload
// would overlap or leave a gap.
int encode_header(log_buf *buf, const fsmLog *h) {
    return put_uint32(buf, h->tranId) && put_int32(buf, h->offset) && put_uint32(buf, h->length) &&
                   put_uint8(buf, h->id) && put_uint8(buf, h->type)
               ? fsmOK
               : fsmFailure;
}

// Must read in the order of encode_header. The length is only taken over here; it is not compared
// with what the buffer holds.
int decode_header(log_buf *buf, fsmLog *h) {
    return get_uint32(buf, &h->tranId) && get_int32(buf, &h->offset) &&
                   get_uint32(buf, &h->length) && get_uint8(buf, &h->id) && get_uint8(buf, &h->type)
               ? fsmOK
               : fsmFailure;
}

void free_header_fields(fsmLog *) {}

// ---- Payloads ---------------------------------------------------------------------------------

int encode_log_info(log_buf *buf, const fsmLogRecInfo *r) {
    // Every payload codec follows this pattern: the fields in file order, joined by &&, so the
    // first failure ends it. The order is the format, and the matching decode function has to
    // mirror it.
    return put_uint32(buf, r->flags) && put_uint32(buf, r->tranId) && put_uint32(buf, r->pid) &&
                   put_uint32(buf, r->uid) && put_uint32(buf, r->fd) &&
                   put_uint32(buf, r->primary_lfd) && put_string(buf, r->transHost)
               ? fsmOK
               : fsmFailure;
}

int decode_log_info(log_buf *buf, fsmLogRecInfo *r) {
    // The one string is read last. If any read fails there is nothing to release, since get_string
    // gives no string when it fails.
    r->transHost = nullptr;
    return get_uint32(buf, &r->flags) && get_uint32(buf, &r->tranId) && get_uint32(buf, &r->pid) &&
                   get_uint32(buf, &r->uid) && get_uint32(buf, &r->fd) &&
                   get_uint32(buf, &r->primary_lfd) && get_string(buf, &r->transHost)
               ? fsmOK
               : fsmFailure;
}

void free_log_info_fields(fsmLogRecInfo *r) { release(r->transHost); }

int encode_add(log_buf *buf, const fsmLogRecAdd *r) {
    return put_map_desc(buf, &r->mapDesc) && put_uint32(buf, r->next) && put_uint32(buf, r->last)
               ? fsmOK
               : fsmFailure;
}

int decode_add(log_buf *buf, fsmLogRecAdd *r) {
    return get_map_desc(buf, &r->mapDesc) && get_uint32(buf, &r->next) && get_uint32(buf, &r->last)
               ? fsmOK
               : fsmFailure;
}

// Empty, but needed: the FREE macro in fsmLogFreeRecord builds a call of this form for each kind
// that has a payload. The other empty release functions for payloads exist for the same reason.
void free_add_fields(fsmLogRecAdd *) {}

int encode_del_map(log_buf *buf, const fsmLogRecDelMap *r) {
    return put_map_desc(buf, &r->mapDesc) && put_vmap(buf, r->vmap) ? fsmOK : fsmFailure;
}

// The map is the last field and get_vmap releases its own block on failure, so this needs no
// clean-up.
int decode_del_map(log_buf *buf, fsmLogRecDelMap *r) {
    r->vmap = nullptr;
    return get_map_desc(buf, &r->mapDesc) && get_vmap(buf, &r->vmap) ? fsmOK : fsmFailure;
}

void free_del_map_fields(fsmLogRecDelMap *r) { release(r->vmap); }

int encode_update(log_buf *buf, const fsmLogRecUpdate *r) {
    // A container record without an image cannot be written: put_oc_disk has no form for an absent
    // one, unlike put_vmap and put_map_page with their count of 0.
    if (!CHECK_OR_FAIL(r->oc, "pRec->oc")) return fsmFailure;
    return put_oc_disk(buf, r->oc);
}

int decode_update(log_buf *buf, fsmLogRecUpdate *r) { return get_oc_disk(buf, &r->oc); }

void free_update_fields(fsmLogRecUpdate *r) { release(r->oc); }

int encode_fpmap(log_buf *buf, const fsmLogRecFPMap *r) { return put_map_page(buf, r->page); }

int decode_fpmap(log_buf *buf, fsmLogRecFPMap *r) { return get_map_page(buf, &r->page); }

void free_fpmap_fields(fsmLogRecFPMap *r) { release(r->page); }

// Shared by the kinds COC, ADDOC, DELOC and COMOC, so a change to this layout changes all four.
int encode_oc(log_buf *buf, const fsmLogRecOc *r) {
    return put_uint16(buf, r->db) && put_uint16(buf, r->oc) && put_uint16(buf, r->physOc) &&
                   put_uint16(buf, r->physDb) && put_uint32(buf, r->flags) &&
                   put_uint32(buf, r->rootPage) && put_string(buf, r->name) &&
                   put_repl_list(buf, &r->replList)
               ? fsmOK
               : fsmFailure;
}

int decode_oc(log_buf *buf, fsmLogRecOc *r) {
    // The pointers are cleared before anything is read, so the record can be released whatever
    // happens.
    r->name = nullptr;
    memset(&r->replList, 0, sizeof r->replList);
    if (!(get_uint16(buf, &r->db) && get_uint16(buf, &r->oc) && get_uint16(buf, &r->physOc) &&
          get_uint16(buf, &r->physDb) && get_uint32(buf, &r->flags) &&
          get_uint32(buf, &r->rootPage) && get_string(buf, &r->name)))
        return fsmFailure;
    // The name is already held here, and fsmLogDecodePayload does not release a record whose
    // decoding failed. Each decoder therefore has to give back what it read before it returns
    // failure; the list has been released by get_repl_list.
    if (!get_repl_list(buf, &r->replList)) {
        release(r->name);
        return fsmFailure;
    }
    return fsmOK;
}

void free_oc_fields(fsmLogRecOc *r) {
    release(r->name);
    fsmFreeReplList(&r->replList);
}

int encode_del_large_map(log_buf *buf, const fsmLogRecDelLargeMap *r) {
    return put_map_desc(buf, &r->mapDesc) && put_vmap(buf, r->vmap) &&
                   put_region_map(buf, r->regions)
               ? fsmOK
               : fsmFailure;
}

int decode_del_large_map(log_buf *buf, fsmLogRecDelLargeMap *r) {
    r->vmap = nullptr;
    r->regions = nullptr;
    if (!get_map_desc(buf, &r->mapDesc) || !get_vmap(buf, &r->vmap)) return fsmFailure;
    // Of two owned fields only the first can be outstanding here: get_region_map leaves null when
    // it fails.
    if (!get_region_map(buf, &r->regions)) {
        release(r->vmap);
        return fsmFailure;
    }
    return fsmOK;
}

void free_del_large_map_fields(fsmLogRecDelLargeMap *r) {
    release(r->vmap);
    release(r->regions);
}

// A 16-bit number and four single bytes, six bytes in all. The single bytes need no conversion on
// reading.
int encode_upgrade_file(log_buf *buf, const fsmLogRecUpgradeFile *r) {
    return put_uint16(buf, r->dbId) && put_uint8(buf, r->oldVersion) &&
                   put_uint8(buf, r->oldRelease) && put_uint8(buf, r->newVersion) &&
                   put_uint8(buf, r->newRelease)
               ? fsmOK
               : fsmFailure;
}

int decode_upgrade_file(log_buf *buf, fsmLogRecUpgradeFile *r) {
    return get_uint16(buf, &r->dbId) && get_uint8(buf, &r->oldVersion) &&
                   get_uint8(buf, &r->oldRelease) && get_uint8(buf, &r->newVersion) &&
                   get_uint8(buf, &r->newRelease)
               ? fsmOK
               : fsmFailure;
}

void free_upgrade_file_fields(fsmLogRecUpgradeFile *) {}

// Four words, 16 bytes, in the order ppage, next, npage, prev; the two neighbour pairs are stored
// as page and link together.
int encode_link(log_buf *buf, const fsmLogRecLink *r) {
    return put_uint32(buf, r->ppage) && put_uint32(buf, r->next) && put_uint32(buf, r->npage) &&
                   put_uint32(buf, r->prev)
               ? fsmOK
               : fsmFailure;
}

int decode_link(log_buf *buf, fsmLogRecLink *r) {
    return get_uint32(buf, &r->ppage) && get_uint32(buf, &r->next) && get_uint32(buf, &r->npage) &&
                   get_uint32(buf, &r->prev)
               ? fsmOK
               : fsmFailure;
}

void free_link_fields(fsmLogRecLink *) {}

int encode_prepare(log_buf *buf, const fsmLogRecPrepare *r) {
    return put_int32(buf, r->type) && put_string(buf, r->data) ? fsmOK : fsmFailure;
}

int decode_prepare(log_buf *buf, fsmLogRecPrepare *r) {
    r->data = nullptr;
    return get_int32(buf, &r->type) && get_string(buf, &r->data) ? fsmOK : fsmFailure;
}

void free_prepare_fields(fsmLogRecPrepare *r) { release(r->data); }

// The page's bytes go as they stand: the page names its own machine type,
// and the undo writes it back to the file as the file held it.
int encode_page(log_buf *buf, const fsmLogRecPage *r) {
    // Only a whole page of the session's size or no page at all is accepted, and decode_page
    // applies the same rule. A size of 0 may come with null bytes.
    if (!CHECK_OR_FAIL(r->size == 0 || (r->bytes != nullptr && r->size == sessionPageSize()),
                       "pRec->size == 0 || pRec->size == pageSize"))
        return fsmFailure;
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->page) &&
                   put_counted_bytes(buf, r->size, r->bytes)
               ? fsmOK
               : fsmFailure;
}

int decode_page(log_buf *buf, fsmLogRecPage *r) {
    // Size and bytes are kept in step: on each path that ends without bytes the size is set back
    // to 0, so a record never claims a page it does not hold.
    r->size = 0;
    r->bytes = nullptr;
    if (!get_uint16(buf, &r->dbId) || !get_uint32(buf, &r->page) || !get_uint32(buf, &r->size))
        return fsmFailure;
    if (r->size == 0) return fsmOK;
    // A page of another size than the session's is refused before it is
    // read: the undo would write it over a page of the session's size.
    const unsigned size = sessionPageSize();
    // The stored size is kept in found for the message before the field is cleared. No conversion
    // follows a successful read.
    if (r->size != size) {
        const uint32_t found = r->size;
        r->size = 0;
        return fsmErr(locPageSize, fsmMsgJournalShort, int(size), int(found));
    }
    void *bytes = nullptr;
    if (!allocate_and_get_bytes(buf, r->size, &bytes)) {
        r->size = 0;
        return fsmFailure;
    }
    r->bytes = static_cast<uint8_t *>(bytes);
    return fsmOK;
}

void free_page_fields(fsmLogRecPage *r) {
    // The size is cleared together with the pointer, to keep the two in step as in decode_page.
    release(r->bytes);
    r->size = 0;
}

// The smallest payload in this table, two bytes. It serves both DELDB and CREDB; only the kind in
// the header tells them apart.
int encode_db(log_buf *buf, const fsmLogRecDB *r) { return put_uint16(buf, r->dbId); }
int decode_db(log_buf *buf, fsmLogRecDB *r) { return get_uint16(buf, &r->dbId); }
void free_db_fields(fsmLogRecDB *) {}

int encode_ref(log_buf *buf, const fsmLogRecRef *r) {
    return put_uint32(buf, r->lfdId) && put_uint32(buf, r->tid) &&
                   putStrings(buf, {r->lockHost, r->journalHost, r->journalPath}) &&
                   put_uint8(buf, r->upgraded)
               ? fsmOK
               : fsmFailure;
}

int decode_ref(log_buf *buf, fsmLogRecRef *r) {
    // The strings are cleared up front because the conditions may fail at the numbers, before
    // getStrings gets to clear them.
    r->lockHost = r->journalHost = r->journalPath = nullptr;
    if (!get_uint32(buf, &r->lfdId) || !get_uint32(buf, &r->tid) ||
        !getStrings(buf, {&r->lockHost, &r->journalHost, &r->journalPath}))
        return fsmFailure;
    // This byte follows the strings, so its failure is the one case in which the strings are held
    // and have to be released.
    if (!get_uint8(buf, &r->upgraded)) {
        free_ref_fields(r);
        return fsmFailure;
    }
    return fsmOK;
}

void free_ref_fields(fsmLogRecRef *r) {
    release(r->lockHost);
    release(r->journalHost);
    release(r->journalPath);
}

int encode_move_oc(log_buf *buf, const fsmLogRecMoveOc *r) {
    return put_uint16(buf, r->dbId) && put_uint16(buf, r->ocNum) && put_uint32(buf, r->homeLfd) &&
                   put_uint32(buf, r->oldLfd) && put_uint32(buf, r->newLfd)
               ? fsmOK
               : fsmFailure;
}

int decode_move_oc(log_buf *buf, fsmLogRecMoveOc *r) {
    return get_uint16(buf, &r->dbId) && get_uint16(buf, &r->ocNum) &&
                   get_uint32(buf, &r->homeLfd) && get_uint32(buf, &r->oldLfd) &&
                   get_uint32(buf, &r->newLfd)
               ? fsmOK
               : fsmFailure;
}

void free_move_oc_fields(fsmLogRecMoveOc *) {}

// The type and the database number are 16 bits, the two partitions 32, so 12 bytes come before the
// strings.
int encode_move_db(log_buf *buf, const fsmLogRecMoveDB *r) {
    return put_uint16(buf, r->type) && put_uint16(buf, r->dbId) && put_uint32(buf, r->srcLfd) &&
                   put_uint32(buf, r->dstLfd) && putStrings(buf, {r->dbName, r->sysName, r->fName})
               ? fsmOK
               : fsmFailure;
}

int decode_move_db(log_buf *buf, fsmLogRecMoveDB *r) {
    // getStrings is the last read, and it releases its own strings on failure, so nothing else is
    // needed. A field added after the strings would need a release on failure, as in decode_ref.
    r->dbName = r->sysName = r->fName = nullptr;
    return get_uint16(buf, &r->type) && get_uint16(buf, &r->dbId) && get_uint32(buf, &r->srcLfd) &&
                   get_uint32(buf, &r->dstLfd) &&
                   getStrings(buf, {&r->dbName, &r->sysName, &r->fName})
               ? fsmOK
               : fsmFailure;
}

void free_move_db_fields(fsmLogRecMoveDB *r) {
    release(r->dbName);
    release(r->sysName);
    release(r->fName);
}

// Used for both CRELFD and DELLFD. Missing strings are stored as null and come back as null;
// nothing is checked here.
int encode_lfd(log_buf *buf, const fsmLogRecLFD *r) {
    return put_uint16(buf, r->dbId) &&
                   putStrings(buf, {r->sysName, r->fName, r->bootSysName, r->bootFName})
               ? fsmOK
               : fsmFailure;
}

int decode_lfd(log_buf *buf, fsmLogRecLFD *r) {
    r->sysName = r->fName = r->bootSysName = r->bootFName = nullptr;
    return get_uint16(buf, &r->dbId) &&
                   getStrings(buf, {&r->sysName, &r->fName, &r->bootSysName, &r->bootFName})
               ? fsmOK
               : fsmFailure;
}

void free_lfd_fields(fsmLogRecLFD *r) {
    release(r->sysName);
    release(r->fName);
    release(r->bootSysName);
    release(r->bootFName);
}

int encode_new_idx(log_buf *buf, const fsmLogRecNewIdx *r) { return put_oid(buf, &r->idx); }
int decode_new_idx(log_buf *buf, fsmLogRecNewIdx *r) { return get_oid(buf, &r->idx); }
void free_new_idx_fields(fsmLogRecNewIdx *) {}

// Packed without padding: 8 + 1 + 2 + 4 + 4 + 8 = 27 bytes. The structure must go field by field,
// because its layout in memory may contain gaps.
int encode_del_idx(log_buf *buf, const fsmLogRecDelIdx *r) {
    return put_oid(buf, &r->idx) && put_uint8(buf, r->domain) && put_uint16(buf, r->idxOc) &&
                   put_uint32(buf, r->rootPage) && put_uint32(buf, r->rootPage2) &&
                   put_oid(buf, &r->desc)
               ? fsmOK
               : fsmFailure;
}

int decode_del_idx(log_buf *buf, fsmLogRecDelIdx *r) {
    return get_oid(buf, &r->idx) && get_uint8(buf, &r->domain) && get_uint16(buf, &r->idxOc) &&
                   get_uint32(buf, &r->rootPage) && get_uint32(buf, &r->rootPage2) &&
                   get_oid(buf, &r->desc)
               ? fsmOK
               : fsmFailure;
}

void free_del_idx_fields(fsmLogRecDelIdx *) {}

int encode_idx(log_buf *buf, const fsmLogRecIdx *r) {
    return put_oid(buf, &r->idx) && put_idxkey(buf, &r->key) ? fsmOK : fsmFailure;
}

int decode_idx(log_buf *buf, fsmLogRecIdx *r) {
    // Sets the key to empty first, which get_idxkey relies on: it does not touch the pointer when
    // it fails.
    r->key.length = 0;
    r->key.bytes = nullptr;
    return get_oid(buf, &r->idx) && get_idxkey(buf, &r->key) ? fsmOK : fsmFailure;
}

void free_idx_fields(fsmLogRecIdx *r) {
    release(r->key.bytes);
    r->key.length = 0;
}

int encode_create_dbrep_obj(log_buf *buf, const fsmLogRecCreateDBRepObj *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) && put_int32(buf, r->numReplicas)
               ? fsmOK
               : fsmFailure;
}

int decode_create_dbrep_obj(log_buf *buf, fsmLogRecCreateDBRepObj *r) {
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) &&
                   get_int32(buf, &r->numReplicas)
               ? fsmOK
               : fsmFailure;
}

void free_create_dbrep_obj_fields(fsmLogRecCreateDBRepObj *) {}

// Shared by CREATE_DBREP_FILE and DEL_DBREP_FILE. The list goes last, so decoding needs no
// clean-up beyond what get_repl_list does.
int encode_dbrep_file(log_buf *buf, const fsmLogRecDBRepFile *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) && put_repl_list(buf, &r->replList)
               ? fsmOK
               : fsmFailure;
}

int decode_dbrep_file(log_buf *buf, fsmLogRecDBRepFile *r) {
    memset(&r->replList, 0, sizeof r->replList);
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) &&
                   get_repl_list(buf, &r->replList)
               ? fsmOK
               : fsmFailure;
}

void free_dbrep_file_fields(fsmLogRecDBRepFile *r) { fsmFreeReplList(&r->replList); }

// As in encode_create_dbrep_obj but with a weight before the number of replicas. That number is
// plain data here; no names follow it.
int encode_del_dbrep_obj(log_buf *buf, const fsmLogRecDelDBRepObj *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) && put_uint32(buf, r->weight) &&
                   put_int32(buf, r->numReplicas)
               ? fsmOK
               : fsmFailure;
}

int decode_del_dbrep_obj(log_buf *buf, fsmLogRecDelDBRepObj *r) {
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) && get_uint32(buf, &r->weight) &&
                   get_int32(buf, &r->numReplicas)
               ? fsmOK
               : fsmFailure;
}

void free_del_dbrep_obj_fields(fsmLogRecDelDBRepObj *) {}

int encode_del_db_obj(log_buf *buf, const fsmLogRecDelDBObj *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) &&
                   putStrings(buf, {r->dbName, r->sysName, r->fName})
               ? fsmOK
               : fsmFailure;
}

int decode_del_db_obj(log_buf *buf, fsmLogRecDelDBObj *r) {
    // Cleared here as well as in getStrings, since a short record can fail on the numbers before
    // getStrings is called.
    r->dbName = r->sysName = r->fName = nullptr;
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) &&
                   getStrings(buf, {&r->dbName, &r->sysName, &r->fName})
               ? fsmOK
               : fsmFailure;
}

void free_del_db_obj_fields(fsmLogRecDelDBObj *r) {
    release(r->dbName);
    release(r->sysName);
    release(r->fName);
}

int encode_del_db_loc(log_buf *buf, const fsmLogRecDelDBLoc *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->flags) && put_string(buf, r->name)
               ? fsmOK
               : fsmFailure;
}

int decode_del_db_loc(log_buf *buf, fsmLogRecDelDBLoc *r) {
    r->name = nullptr;
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->flags) && get_string(buf, &r->name)
               ? fsmOK
               : fsmFailure;
}

void free_del_db_loc_fields(fsmLogRecDelDBLoc *r) { release(r->name); }

int encode_chg_dbrep_wt(log_buf *buf, const fsmLogRecChgDBRepWt *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) && put_uint32(buf, r->weight)
               ? fsmOK
               : fsmFailure;
}

int decode_chg_dbrep_wt(log_buf *buf, fsmLogRecChgDBRepWt *r) {
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) && get_uint32(buf, &r->weight)
               ? fsmOK
               : fsmFailure;
}

void free_chg_dbrep_wt_fields(fsmLogRecChgDBRepWt *) {}

// The strings come before the replica list, so two separately owned parts follow the numbers and
// the decoder has to release in stages.
int encode_mv_dbrep_file(log_buf *buf, const fsmLogRecMvDBRepFile *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) &&
                   put_uint32(buf, r->catalogOnly) && putStrings(buf, {r->sysName, r->fName}) &&
                   put_repl_list(buf, &r->replList)
               ? fsmOK
               : fsmFailure;
}

int decode_mv_dbrep_file(log_buf *buf, fsmLogRecMvDBRepFile *r) {
    r->sysName = r->fName = nullptr;
    memset(&r->replList, 0, sizeof r->replList);
    if (!get_uint16(buf, &r->dbId) || !get_uint32(buf, &r->lfdId) ||
        !get_uint32(buf, &r->catalogOnly) || !getStrings(buf, {&r->sysName, &r->fName}))
        return fsmFailure;
    // Only the two names are released; the list was emptied by get_repl_list. In the branch above
    // getStrings had already done its own release.
    if (!get_repl_list(buf, &r->replList)) {
        release(r->sysName);
        release(r->fName);
        return fsmFailure;
    }
    return fsmOK;
}

void free_mv_dbrep_file_fields(fsmLogRecMvDBRepFile *r) {
    release(r->sysName);
    release(r->fName);
    fsmFreeReplList(&r->replList);
}

// One layout for three kinds, CRE_DBTIEBKR_OBJ, CHG_DBTIEBKR_OBJ and DEL_DB_TIEBKR_OBJ; a change
// here touches all of them.
int encode_db_tiebkr_obj(log_buf *buf, const fsmLogRecDBTieBkrObj *r) {
    return put_uint16(buf, r->dbId) && put_uint32(buf, r->lfdId) ? fsmOK : fsmFailure;
}

int decode_db_tiebkr_obj(log_buf *buf, fsmLogRecDBTieBkrObj *r) {
    return get_uint16(buf, &r->dbId) && get_uint32(buf, &r->lfdId) ? fsmOK : fsmFailure;
}

void free_db_tiebkr_obj_fields(fsmLogRecDBTieBkrObj *) {}

// Either tie-breaker may be null, for which the wrapper writes a word of 0. The list that follows
// can carry a tie-breaker of its own under its flag.
int encode_db_tiebkr(log_buf *buf, const fsmLogRecDBTieBkr *r) {
    return put_uint16(buf, r->type) && put_uint16(buf, r->dbId) &&
                   put_tie_bkr_wrapper(buf, r->oldTieBkr) &&
                   put_tie_bkr_wrapper(buf, r->newTieBkr) && put_repl_list(buf, &r->replList)
               ? fsmOK
               : fsmFailure;
}

int decode_db_tiebkr(log_buf *buf, fsmLogRecDBTieBkr *r) {
    r->oldTieBkr = r->newTieBkr = nullptr;
    memset(&r->replList, 0, sizeof r->replList);
    bool ok = get_uint16(buf, &r->type) && get_uint16(buf, &r->dbId) &&
              get_tie_bkr_wrapper(buf, &r->oldTieBkr) && get_tie_bkr_wrapper(buf, &r->newTieBkr) &&
              get_repl_list(buf, &r->replList);
    // The replica list is read last and has released its own parts, so only the two tie-breakers
    // can still be held. Both were set to null at the start, so this is right at whichever read
    // the chain stopped.
    if (!ok) {
        fsmFreeTieBkr(r->oldTieBkr);
        fsmFreeTieBkr(r->newTieBkr);
        r->oldTieBkr = r->newTieBkr = nullptr;
    }
    return ok ? fsmOK : fsmFailure;
}

void free_db_tiebkr_fields(fsmLogRecDBTieBkr *r) {
    fsmFreeTieBkr(r->oldTieBkr);
    fsmFreeTieBkr(r->newTieBkr);
    r->oldTieBkr = r->newTieBkr = nullptr;
    fsmFreeReplList(&r->replList);
}

// The two strings end the record, so decode_attach_db can leave all the releasing to getStrings.
int encode_attach_db(log_buf *buf, const fsmLogRecAttachDB *r) {
    return put_uint16(buf, r->oldDbId) && put_uint16(buf, r->newDbId) &&
                   putStrings(buf, {r->host, r->path})
               ? fsmOK
               : fsmFailure;
}

int decode_attach_db(log_buf *buf, fsmLogRecAttachDB *r) {
    r->host = r->path = nullptr;
    return get_uint16(buf, &r->oldDbId) && get_uint16(buf, &r->newDbId) &&
                   getStrings(buf, {&r->host, &r->path})
               ? fsmOK
               : fsmFailure;
}

void free_attach_db_fields(fsmLogRecAttachDB *r) {
    release(r->host);
    release(r->path);
}

// The partition's number, then (a record of the later layout) the catalog
// objects the removal took; a payload that ends after the number is of the
// first layout.
int encode_nuke_lfd(log_buf *buf, const fsmLogRecNukeLFD *r) {
    if (!put_uint32(buf, r->lfdId)) return fsmFailure;
    // r->catalog is not written as a flag. Whether anything follows the number is what tells the
    // reader which layout it has, so a new field cannot simply be added to the short form.
    if (!r->catalog) return fsmOK;
    return put_uint32(buf, r->flags) && put_uint32(buf, r->weight) &&
                   putStrings(buf, {r->name, r->bootHost, r->bootPath, r->sysHost, r->sysPath,
                                    r->journalHost, r->journalPath, r->lockHost}) &&
                   put_uint32(buf, r->location) && put_string(buf, r->locationName) &&
                   put_uint32(buf, r->locationFlags) && put_uint32(buf, r->imageWeight)
               ? fsmOK
               : fsmFailure;
}

int decode_nuke_lfd(log_buf *buf, fsmLogRecNukeLFD *r) {
    // The whole record is cleared, so in the first layout catalog is 0 and the strings are null.
    memset(r, 0, sizeof *r);
    if (!get_uint32(buf, &r->lfdId)) return fsmFailure;
    // Depends on buf->end being the end of this payload. A 4-byte payload stops here; one that
    // goes on must hold the complete later layout, as a shorter one fails in the reads below.
    if (left(buf) == 0) return fsmOK;
    r->catalog = 1;
    if (!get_uint32(buf, &r->flags) || !get_uint32(buf, &r->weight)) return fsmFailure;
    // A failure here needs no release: these are the first strings read, and getStrings gives them
    // back itself.
    if (!getStrings(buf, {&r->name, &r->bootHost, &r->bootPath, &r->sysHost, &r->sysPath,
                          &r->journalHost, &r->journalPath, &r->lockHost}))
        return fsmFailure;
    if (get_uint32(buf, &r->location) && get_string(buf, &r->locationName) &&
        get_uint32(buf, &r->locationFlags) && get_uint32(buf, &r->imageWeight))
        return fsmOK;
    // Reached with eight strings held and perhaps the ninth, locationName. The release covers all
    // nine; the ones not read are null from the memset.
    free_nuke_lfd_fields(r);
    return fsmFailure;
}

void free_nuke_lfd_fields(fsmLogRecNukeLFD *r) {
    for (char **f : {&r->name, &r->bootHost, &r->bootPath, &r->sysHost, &r->sysPath,
                     &r->journalHost, &r->journalPath, &r->lockHost, &r->locationName})
        release(*f);
}

// The numbers, then the strings, each group in the record's order.
#define CHG_LFD_NUMBERS(r)                                                                    \
    {&(r)->lfdId, &(r)->flags, &(r)->rootFlags, &(r)->rootFdNumber, &(r)->moved,             \
     &(r)->bootSaved, &(r)->bootKind, &(r)->bootFdNumber, &(r)->bootPartition,                \
     &(r)->bootPageSize}
// One list serves writing, reading and releasing, so the three cannot drift apart, and its order
// is the order on file. The record has 10 numbers and 23 strings: with every string null it takes
// 40 + 92 = 132 bytes.
#define CHG_LFD_STRINGS(r)                                                                    \
    {&(r)->lockHost, &(r)->sysHost, &(r)->sysPath, &(r)->journalHost, &(r)->journalPath,      \
     &(r)->bootHost, &(r)->bootPath, &(r)->rootName, &(r)->rootFdName, &(r)->rootLockHost,    \
     &(r)->rootSysHost, &(r)->rootSysPath, &(r)->rootJournalHost, &(r)->rootJournalPath,      \
     &(r)->newSysHost, &(r)->newSysPath, &(r)->newBootHost, &(r)->newBootPath,                \
     &(r)->bootLockHost, &(r)->bootSysHost, &(r)->bootSysPath, &(r)->bootJournalHost,         \
     &(r)->bootJournalPath}

int encode_chg_lfd(log_buf *buf, const fsmLogRecChgLFD *r) {
    // The macro yields a bare braced list, and the type in front makes it something the loop can
    // walk. For a const record the element types are pointers to const, hence the different
    // spellings in the encoder and the decoder.
    for (const uint32_t *n : std::initializer_list<const uint32_t *> CHG_LFD_NUMBERS(r))
        if (!put_uint32(buf, *n)) return fsmFailure;
    for (char *const *t : std::initializer_list<char *const *> CHG_LFD_STRINGS(r))
        if (!put_string(buf, *t)) return fsmFailure;
    return fsmOK;
}

int decode_chg_lfd(log_buf *buf, fsmLogRecChgLFD *r) {
    // Clearing the whole record makes the release in the loop below correct: strings not yet
    // reached are null. The numbers own nothing, so a failure among them returns directly.
    memset(r, 0, sizeof *r);
    for (uint32_t *n : std::initializer_list<uint32_t *> CHG_LFD_NUMBERS(r))
        if (!get_uint32(buf, n)) return fsmFailure;
    for (char **t : std::initializer_list<char **> CHG_LFD_STRINGS(r)) {
        if (!get_string(buf, t)) {
            free_chg_lfd_fields(r);
            return fsmFailure;
        }
    }
    return fsmOK;
}

void free_chg_lfd_fields(fsmLogRecChgLFD *r) {
    for (char **t : std::initializer_list<char **> CHG_LFD_STRINGS(r)) release(*t);
}

#undef CHG_LFD_NUMBERS
#undef CHG_LFD_STRINGS

// ---- Any kind ---------------------------------------------------------------------------------

// The table of record kinds, in the order of their numbers: X(kind, codec
// word, member of the record union, scan action, undo action) for a kind
// with a payload, E(kind, scan action, undo action) for one without. The
// names, the codecs' switches and the kind rows all expand it, so a kind
// added here is known, encoded, decoded, released, printed by name and
// met by recovery; recovery takes its actions from the row.
// clang-format off
#define FSM_LOG_KINDS(X, E)                                                                       \
    X(FSM_LOG_INFO, log_info, info, fsmLogScanRefused, fsmLogUndoNone)                            \
    X(FSM_LOG_ADD, add, add, fsmLogScanNothing, fsmLogUndoAdd)                                    \
    X(FSM_LOG_DELETE_MAP, del_map, delMap, fsmLogScanNothing, fsmLogUndoDeleteMap)                \
    X(FSM_LOG_UPDATE_OC, update, update, fsmLogScanNothing, fsmLogUndoUpdateOc)                   \
    E(FSM_LOG_BEOT, fsmLogScanBegin, fsmLogUndoNothing)                                           \
    X(FSM_LOG_FPMAP, fpmap, fpmap, fsmLogScanNothing, fsmLogUndoFpMap)                            \
    X(FSM_LOG_COC, oc, oc, fsmLogScanContainer, fsmLogUndoContainer)                              \
    X(FSM_LOG_DELETE_LARGE_MAP, del_large_map, delLargeMap, fsmLogScanNothing,                    \
      fsmLogUndoDeleteLargeMap)                                                                   \
    X(FSM_LOG_UPGRADE_FILE, upgrade_file, upgradeFile, fsmLogScanNothing, fsmLogUndoUpgradeFile)  \
    X(FSM_LOG_LINK, link, link, fsmLogScanNothing, fsmLogUndoLink)                                \
    X(FSM_LOG_PREPARE, prepare, prepare, fsmLogScanPrepared, fsmLogUndoNothing)                   \
    X(FSM_LOG_PAGE, page, page, fsmLogScanNothing, fsmLogUndoPage)                                \
    X(FSM_LOG_ADDOC, oc, oc, fsmLogScanContainerEntry, fsmLogUndoLogical)                         \
    X(FSM_LOG_DELOC, oc, oc, fsmLogScanContainerEntry, fsmLogUndoLogical)                         \
    X(FSM_LOG_COMOC, oc, oc, fsmLogScanContainerDone, fsmLogUndoLogical)                          \
    X(FSM_LOG_DELDB, db, db, fsmLogScanDeletedDb, fsmLogUndoLogical)                              \
    X(FSM_LOG_CREDB, db, db, fsmLogScanCreatedDb, fsmLogUndoLogical)                              \
    X(FSM_LOG_CONNECT, ref, ref, fsmLogScanPartition, fsmLogUndoLogical)                          \
    X(FSM_LOG_MOVEOC, move_oc, moveOc, fsmLogScanLogical, fsmLogUndoLogical)                      \
    X(FSM_LOG_MOVEDB, move_db, moveDb, fsmLogScanLogical, fsmLogUndoLogical)                      \
    E(FSM_LOG_BCOM, fsmLogScanNothing, fsmLogUndoNone)                                            \
    E(FSM_LOG_ECOM, fsmLogScanCommitted, fsmLogUndoNone)                                          \
    X(FSM_LOG_CRELFD, lfd, lfd, fsmLogScanCreatedFile, fsmLogUndoLogical)                         \
    X(FSM_LOG_DELLFD, lfd, lfd, fsmLogScanDeletedFile, fsmLogUndoLogical)                         \
    X(FSM_LOG_CREIDX, new_idx, newIdx, fsmLogScanLogical, fsmLogUndoLogical)                      \
    X(FSM_LOG_DELIDX, del_idx, delIdx, fsmLogScanLogical, fsmLogUndoLogical)                      \
    X(FSM_LOG_CRIOBJ, idx, idx, fsmLogScanNothing, fsmLogUndoIndexEntry)                          \
    X(FSM_LOG_DLIOBJ, idx, idx, fsmLogScanNothing, fsmLogUndoIndexEntry)                          \
    X(FSM_LOG_CREATE_DBREP_OBJ, create_dbrep_obj, createDbRepObj, fsmLogScanLogical,              \
      fsmLogUndoLogical)                                                                          \
    X(FSM_LOG_CREATE_DBREP_FILE, dbrep_file, dbRepFile, fsmLogScanImages, fsmLogUndoLogical)     \
    X(FSM_LOG_DEL_DBREP_OBJ, del_dbrep_obj, delDbRepObj, fsmLogScanLogical, fsmLogUndoLogical)    \
    X(FSM_LOG_DEL_DBREP_FILE, dbrep_file, dbRepFile, fsmLogScanImages, fsmLogUndoLogical)        \
    X(FSM_LOG_DEL_DB_OBJ, del_db_obj, delDbObj, fsmLogScanLogical, fsmLogUndoLogical)             \
    X(FSM_LOG_CHG_DBREP_WEIGHT, chg_dbrep_wt, chgDbRepWt, fsmLogScanLogical, fsmLogUndoLogical)   \
    X(FSM_LOG_MV_DBREP_FILE, mv_dbrep_file, mvDbRepFile, fsmLogScanImages, fsmLogUndoLogical)    \
    X(FSM_LOG_CRE_DBTIEBKR_OBJ, db_tiebkr_obj, dbTieBkrObj, fsmLogScanLogical, fsmLogUndoLogical) \
    X(FSM_LOG_CHG_DBTIEBKR_OBJ, db_tiebkr_obj, dbTieBkrObj, fsmLogScanLogical, fsmLogUndoLogical) \
    X(FSM_LOG_DEL_DB_TIEBKR_OBJ, db_tiebkr_obj, dbTieBkrObj, fsmLogScanLogical,                   \
      fsmLogUndoLogical)                                                                          \
    X(FSM_LOG_DB_TIEBKR, db_tiebkr, dbTieBkr, fsmLogScanImages, fsmLogUndoLogical)               \
    X(FSM_LOG_ATTACHDB, attach_db, attachDb, fsmLogScanLogical, fsmLogUndoLogical)                \
    X(FSM_LOG_PURGEAPS, nuke_lfd, nukeLfd, fsmLogScanLogical, fsmLogUndoLogical)             \
    X(FSM_LOG_CHG_LFD, chg_lfd, chgLfd, fsmLogScanLogical, fsmLogUndoLogical)                  \
    X(FSM_LOG_DEL_DB_LOC, del_db_loc, delDbLoc, fsmLogScanLogical, fsmLogUndoLogical)

// A kind without payload has no codec to release.
#define FSM_LOG_NO_PAYLOAD(k, scan, undo)

// Each known kind has one constant row in static storage, so the pointer stays valid for the whole
// run and must not be freed. Two table entries with the same number would be duplicate case labels
// and would not compile.
const fsmLogKindInfo *fsmLogKindOf(int kind) {
    switch (kind) {
// The # operator turns the kind's constant into its printed name, so FSM_LOG_ADD gets the name
// "FSM_LOG_ADD". The second member is the empty flag, 0 here. Codec word and union member are not
// used by this expansion.
#define ROW(k, word, member, scan, undo)                              \
    case k: {                                                         \
        static const fsmLogKindInfo row = {#k, 0, scan, undo};        \
        return &row;                                                  \
    }
// The same row with the empty flag set to 1, for kinds that have only a header.
#define EMPTY_ROW(k, scan, undo)                                      \
    case k: {                                                         \
        static const fsmLogKindInfo row = {#k, 1, scan, undo};        \
        return &row;                                                  \
    }
        FSM_LOG_KINDS(ROW, EMPTY_ROW)
#undef ROW
#undef EMPTY_ROW
    default:
        return nullptr;
    }
}

const char *fsmLogKindName(int kind) {
    const fsmLogKindInfo *row = fsmLogKindOf(kind);
    // The name is a string literal held by the row, and null stands for an unknown kind, so a
    // caller must test it before printing.
    return row != nullptr ? row->name : nullptr;
}

int fsmLogKindKnown(int kind) { return fsmLogKindOf(kind) != nullptr; }

// An unknown kind gives 0, the same answer as a kind with a payload. Where the difference matters,
// fsmLogKindKnown has to be asked too.
int fsmLogKindEmpty(int kind) {
    const fsmLogKindInfo *row = fsmLogKindOf(kind);
    return row != nullptr && row->empty;
}

// An unknown kind gives fsmNotFound, not fsmFailure, and nothing is put. The caller can thus tell
// a kind outside the table from a codec that failed.
int fsmLogEncodePayload(log_buf *buf, int kind, const fsmLogRecord *record) {
    switch (kind) {
// The table row supplies both names: for FSM_LOG_DELETE_MAP the word del_map and the member delMap
// give encode_del_map(buf, &record->delMap). A new row needs the encode, decode and release
// functions of its word.
#define ENCODE(k, word, member, scan, undo) \
    case k:                                 \
        return encode_##word(buf, &record->member);
#define ENCODE_EMPTY(k, scan, undo) \
    case k:                         \
        return fsmOK;
        FSM_LOG_KINDS(ENCODE, ENCODE_EMPTY)
#undef ENCODE
#undef ENCODE_EMPTY
    default:
        return fsmNotFound;
    }
}

int fsmLogDecodePayload(log_buf *buf, int kind, fsmLogRecord *record) {
    int rc;
    // The union is cleared as a whole before the kind is looked at, so an unknown kind and a kind
    // without payload both leave a zeroed record.
    memset(record, 0, sizeof *record);
    switch (kind) {
#define DECODE(k, word, member, scan, undo)       \
    case k:                                       \
        rc = decode_##word(buf, &record->member); \
        break;
#define DECODE_EMPTY(k, scan, undo) \
    case k:                         \
        rc = fsmOK;                 \
        break;
        FSM_LOG_KINDS(DECODE, DECODE_EMPTY)
#undef DECODE
#undef DECODE_EMPTY
    default:
        return fsmNotFound;
    }
    // Nothing is released here, because every decoder gives back what it had read before it
    // reports failure.
    if (rc != fsmOK) return fsmFailure;
    // A payload has to be used up to the last byte; a longer one would mean that its layout is not
    // the one just read. For a DELDB payload of 6 bytes read from position 0, pos is 2 and end is
    // 6, and it is refused. Here the decoding itself succeeded, so the record does own its fields
    // and must be released first.
    if (buf->pos != buf->end) {
        fsmLogFreeRecord(kind, record);
        return fsmErr(locLeftOver, fsmMsgJournalLeftOver, int(buf->pos), int(buf->end));
    }
    return fsmOK;
}

// The kind must be the one the record was decoded with, since it alone tells which member of the
// union is in use. Kinds without payload expand to nothing and end in the default branch, as
// unknown ones do.
void fsmLogFreeRecord(int kind, fsmLogRecord *record) {
    switch (kind) {
#define FREE(k, word, member, scan, undo)     \
    case k:                                   \
        free_##word##_fields(&record->member); \
        break;
        FSM_LOG_KINDS(FREE, FSM_LOG_NO_PAYLOAD)
#undef FREE
    default:
        break;
    }
}
// clang-format on

int fsmLogEncodeRecord(log_buf *buf, fsmLog *header, const fsmLogRecord *record, int version,
                       uint32_t generation) {
    // The payload goes in first, behind a space left for the header, because the header holds the
    // payload's length, which is known only afterwards. Whatever the buffer held before is
    // overwritten.
    buf->pos = fsmLogHeaderSize;
    // Needed for kinds without payload, which put nothing; the room for the header is then already
    // there.
    if (!log_buf_need(buf, fsmLogHeaderSize)) return fsmFailure;
    int rc = fsmLogEncodePayload(buf, header->type, record);
    // Passes fsmNotFound on as it is, so it reaches the caller distinct from fsmFailure. The
    // header is not changed in either case.
    if (rc != fsmOK) return rc;
    const uint32_t end = buf->pos;
    // The caller's header is updated as well. The length counts the payload alone, neither the
    // header nor the check. A LINK record has 16 bytes of payload behind a 14-byte header: end is
    // 30 and length is 16.
    header->length = end - fsmLogHeaderSize;
    buf->pos = 0;
    if (!encode_header(buf, header)) return fsmFailure;
    // Back to the end of the payload, so that the check is appended there and, without a check,
    // pos is still the size of the record.
    buf->pos = end;
    if (fsmLogCheckSizeOf(version) == 0) return fsmOK;
    // The check runs over header and payload together, so it must come after the header is in
    // place. In the LINK example it covers 30 bytes and leaves pos at 34. The size to write out is
    // pos; end is not set here.
    return put_uint32(buf, fsmLogRecordCheck(generation, buf->array->data, end));
}

}  // extern "C"
