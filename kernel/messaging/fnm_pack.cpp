/*
 * Field packing and unpacking. Every get checks the read position against
 * the body length before it touches a byte, and every count against what
 * its record (or the rest of the body) can hold, so that nothing a peer
 * sends can read or write outside the buffers or make us allocate more than
 * the body could describe.
 */
#include "messaging/fnm_pack.h"

#include <errno.h>
#include <string.h>

#include "platform/fos.h"

namespace {

/* Smallest wire size of one view-argument partition and of one string. */
const uint32_t kAPWireSize = 16;
// An empty string still travels as its terminator, so n strings need at least n bytes of body.
const uint32_t kMinStringWire = 1;

/* The error text copied from the wire keeps at most this many characters. */
const size_t kErrorTextSize = sizeof(((fnmError *)nullptr)->text);

// The flag sticks until fnmPackInit, so a composite put can ignore the results of its earlier
// fields and report only the last one or the flag.
int putFail(CPackageBuffer *buffer) {
    buffer->overflow = 1;
    return -1;
}

/* Room for n more bytes in the send buffer. */
bool room(CPackageBuffer *buffer, size_t n) {
    // Testing the flag first refuses a small field after a larger one that did not fit; otherwise
    // the body would continue with a field missing in the middle.
    if (buffer->overflow || buffer->used < 0 || buffer->used > fnmPackageAreaSize) return false;
    // Subtracting instead of adding n to used means a huge n cannot wrap round; the range check
    // above keeps the difference from going negative before the cast.
    return n <= (size_t)(fnmPackageAreaSize - buffer->used);
}

// A bodyLength of -1, as fnmUnpackInit stores for an oversized length, fails here and so makes the
// gets fail.
bool consistent(const CPackageBufferIn *buffer) {
    return buffer->bodyLength >= 0 && buffer->bodyLength <= fnmPackageAreaSize &&
           buffer->readPos >= 0 && buffer->readPos <= buffer->bodyLength;
}

/* Pointer to the next n body bytes and the position advanced past them, or
 * null (last error EINVAL) when the body does not hold them. */
const uint8_t *take(CPackageBufferIn *buffer, size_t n) {
    // With bodyLength 10 and readPos 8, n = 2 passes and leaves readPos at 10, while n = 3 fails
    // and leaves it at 8.
    if (!consistent(buffer) || n > (size_t)(buffer->bodyLength - buffer->readPos)) {
        fnmUnpackFail(EINVAL);
        return nullptr;
    }
    const uint8_t *p = buffer->body + buffer->readPos;
    buffer->readPos += (int32_t)n;
    return p;
}

/* Length of the string at the read position (terminator excluded), or -1
 * when no terminator lies inside the body. */
long stringLength(const CPackageBufferIn *buffer) {
    if (!consistent(buffer)) return -1;
    const uint8_t *start = buffer->body + buffer->readPos;
    size_t avail = (size_t)(buffer->bodyLength - buffer->readPos);
    // The search stops at the end of the body, so a 0 byte left further on in the array does not
    // count as a terminator.
    const void *end = memchr(start, 0, avail);
    if (end == nullptr) return -1;
    return (long)((const uint8_t *)end - start);
}

}  // namespace

extern "C" {

/* ---- Buffers -------------------------------------------------------------- */

void fnmPackInit(CPackageBuffer *buffer) {
    // The bytes in data stay as they were; only those below used belong to the message.
    buffer->used = 0;
    buffer->overflow = 0;
}

void fnmUnpackInit(CPackageBufferIn *buffer, uint32_t type, uint32_t length) {
    memset(&buffer->header, 0, sizeof(buffer->header));
    buffer->header.type = type;
    buffer->header.bodyLength = length;
    // The comparison is made unsigned, before the cast, so a length above the int32_t range is
    // also stored as -1. The header keeps the length as given, and the body bytes are not touched.
    buffer->bodyLength = length <= (uint32_t)fnmPackageAreaSize ? (int32_t)length : -1;
    buffer->readPos = 0;
}

uint32_t fnmUnpackRemaining(const CPackageBufferIn *buffer) {
    // Returning 0 makes the count checks in the gets refuse any nonzero count from such a buffer.
    if (!consistent(buffer)) return 0;
    return (uint32_t)(buffer->bodyLength - buffer->readPos);
}

int fnmUnpackFail(int code) {
    fnmSetLastErrorErrno(code);
    return -1;
}

/* ---- Puts ------------------------------------------------------------------- */

int fnmPutBytes(CPackageBuffer *buffer, const void *data, size_t length) {
    // A field goes in whole or not at all: on failure used does not move and no byte of this field
    // is written.
    if (!room(buffer, length)) return putFail(buffer);
    // With length 0, data is not used and may be null.
    if (length > 0) memcpy(buffer->data + buffer->used, data, length);
    buffer->used += (int32_t)length;
    return 0;
}

int fnmPutU32(CPackageBuffer *buffer, uint32_t value) {
    // Shifting gives the same wire order on any host: 0x01020304 goes out as 01 02 03 04.
    uint8_t b[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8),
                    (uint8_t)value};
    return fnmPutBytes(buffer, b, sizeof b);
}

int fnmPutU16(CPackageBuffer *buffer, uint16_t value) {
    uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    return fnmPutBytes(buffer, b, sizeof b);
}

int fnmPutString(CPackageBuffer *buffer, const char *text) {
    // Null and "" become the same byte, so the receiver cannot tell them apart; fnmGetString
    // returns null for both.
    if (text == nullptr || text[0] == '\0') {
        uint8_t zero = 0;
        return fnmPutBytes(buffer, &zero, 1);
    }
    // The terminator must travel, because no length is sent and the reader finds the end of the
    // string by it.
    return fnmPutBytes(buffer, text, strlen(text) + 1);
}

int fnmPutInlineString(CPackageBuffer *buffer, const char *text, size_t capacity) {
    // For a capacity of 256 at most 255 characters are sent, so an array filled to the last byte
    // loses its final character. For capacity 0 text is not read and only the terminator goes out.
    size_t n = capacity == 0 ? 0 : strnlen(text, capacity - 1);
    if (fnmPutBytes(buffer, text, n) != 0) return -1;
    uint8_t zero = 0;
    return fnmPutBytes(buffer, &zero, 1);
}

int fnmPutBuffer(CPackageBuffer *buffer, const fnmDizBuffer *value) {
    if (fnmPutU32(buffer, value->length) != 0) return -1;
    if (value->length == 0) return 0;
    // The length word is already in the buffer and promises bytes that do not exist, so the whole
    // message is marked as failed.
    if (value->data == nullptr) return putFail(buffer);
    return fnmPutBytes(buffer, value->data, value->length);
}

int fnmPutErrorPair(CPackageBuffer *buffer, const fnmError *error) {
    if (fnmPutU32(buffer, (uint32_t)error->code) != 0) return -1;
    if (error->type == 0 && error->code == 0) return fnmPutString(buffer, nullptr);
    /* The text of a record may be formatted into the record itself. */
    fnmError copy = *error;
    return fnmPutString(buffer, fnmErrorString(&copy));
}

int fnmPutTS(CPackageBuffer *buffer, time_t value) {
    // Unlike fnmPutU32 this copies the value's own memory bytes. fnmGetTS reads them back the same
    // way, so converting the byte order in only one of the two would break the pair.
    uint32_t low = (uint32_t)value;
    return fnmPutBytes(buffer, &low, sizeof low);
}

int fnmPutStringList(CPackageBuffer *buffer, const fnmDizStringList *list) {
    // The reader takes exactly this many strings. If the chain were longer or shorter than count,
    // the fields that follow would be read from the wrong place.
    if (fnmPutU32(buffer, (uint32_t)list->count) != 0) return -1;
    if (list->count == 0) return 0;
    for (const fnmDizStringListEntry *e = list->first; e != nullptr; e = e->next)
        if (fnmPutString(buffer, e->text) != 0) return -1;
    return 0;
}

int fnmPutDizId(CPackageBuffer *buffer, const fnmDizId *id) {
    // The first three results are ignored on purpose: once one put overflows, the last one fails
    // too and returns -1 for the whole record.
    fnmPutString(buffer, id->host);
    fnmPutString(buffer, id->user);
    fnmPutU32(buffer, id->pid);
    return fnmPutU32(buffer, id->arch);
}

int fnmPutViewId(CPackageBuffer *buffer, const fvpViewId *id) {
    // The order of these fields is the wire layout and must stay the same as in fnmGetViewId.
    fnmPutU32(buffer, id->fdId);
    fnmPutU32(buffer, id->dbId);
    fnmPutString(buffer, id->host);
    fnmPutU32(buffer, id->pid);
    return fnmPutU32(buffer, id->sequence);
}

int fnmPutOptViewId(CPackageBuffer *buffer, uint32_t partitionId, const fvpViewId *id) {
    if (fnmPutU32(buffer, partitionId) != 0) return -1;
    // The id is not looked at in this case, so it need not point to a filled record.
    if (partitionId == 0) return 0;
    return fnmPutViewId(buffer, id);
}

int fnmPutViewArg(CPackageBuffer *buffer, const fvpViewArg *arg) {
    fnmPutViewId(buffer, &arg->id);
    if (fnmPutU32(buffer, arg->numAPs) != 0) return -1;
    if (arg->numAPs > 0 && arg->aps == nullptr) return putFail(buffer);
    for (uint32_t i = 0; i < arg->numAPs; i++) {
        const fvpAPDesc &ap = arg->aps[i];
        fnmPutU32(buffer, ap.lfdId);
        fnmPutU32(buffer, ap.status);
        fnmPutU32(buffer, ap.dizSync);
        // Checking the fourth put covers the three before it, since overflow sticks, and ends the
        // loop early instead of running through the remaining partitions.
        if (fnmPutU32(buffer, ap.lockSync) != 0) return -1;
    }
    return 0;
}

int fnmPutResrc(CPackageBuffer *buffer, const flmResrc *resource) {
    fnmPutU32(buffer, resource->level);
    for (uint32_t id : resource->ids) fnmPutU32(buffer, id);
    // The flag shows whether any put above failed, or whether the buffer had already overflowed on
    // entry.
    return buffer->overflow ? -1 : 0;
}

int fnmPutBeginTransArg(CPackageBuffer *buffer, const flmProtBeginTransArg *arg) {
    for (uint32_t w : arg->head) fnmPutU32(buffer, w);
    fnmPutString(buffer, arg->text1);
    fnmPutString(buffer, arg->text2);
    for (uint32_t w : arg->tail) fnmPutU32(buffer, w);
    return buffer->overflow ? -1 : 0;
}

int fnmPutLockStatEntry(CPackageBuffer *buffer, const flmLockStatEntry *entry) {
    fnmPutString(buffer, entry->text1);
    fnmPutString(buffer, entry->text2);
    for (uint32_t w : entry->words) fnmPutU32(buffer, w);
    return buffer->overflow ? -1 : 0;
}

int fnmPutVersionList(CPackageBuffer *buffer, const flmVersionList *list) {
    // This must come before the loop, which would otherwise read past the end of the versions
    // array. Nothing is written for a refused list.
    if (list->count > (uint32_t)fnmVersionListMax) {
        fnmSetLastErrorErrno(EINVAL);
        return putFail(buffer);
    }
    fnmPutU32(buffer, list->count);
    for (uint32_t i = 0; i < list->count; i++) fnmPutU32(buffer, list->versions[i]);
    return buffer->overflow ? -1 : 0;
}

int fnmPutClientId(CPackageBuffer *buffer, const fvlsClientId *id) {
    fnmPutU32(buffer, id->word1);
    fnmPutU32(buffer, id->word2);
    // name is an array inside the record, so sizeof gives its capacity of 256, not the size of a
    // pointer.
    return fnmPutInlineString(buffer, id->name, sizeof id->name);
}

int fnmPutResourceId(CPackageBuffer *buffer, const fvlsResourceId *id) {
    for (uint32_t w : id->ids) fnmPutU32(buffer, w);
    return buffer->overflow ? -1 : 0;
}

/* ---- Gets ------------------------------------------------------------------- */

int fnmGetBytes(CPackageBufferIn *buffer, void *data, size_t length) {
    const uint8_t *p = take(buffer, length);
    // On failure data is left untouched and the read position has not moved.
    if (p == nullptr) return -1;
    if (length > 0) memcpy(data, p, length);
    return 0;
}

int fnmGetU32(CPackageBufferIn *buffer, uint32_t *value) {
    // The bytes 00 00 01 02 give 258. The high bytes are widened to uint32_t before the shift,
    // because a byte promoted to int and shifted by 24 could reach the sign bit.
    const uint8_t *p = take(buffer, 4);
    if (p == nullptr) return -1;
    *value = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    return 0;
}

int fnmGetI32(CPackageBufferIn *buffer, int32_t *value) {
    uint32_t v;
    // Reading through the unsigned form restores the sign: FF FF FF FE becomes -2.
    if (fnmGetU32(buffer, &v) != 0) return -1;
    *value = (int32_t)v;
    return 0;
}

int fnmGetU16(CPackageBufferIn *buffer, uint16_t *value) {
    const uint8_t *p = take(buffer, 2);
    if (p == nullptr) return -1;
    *value = (uint16_t)((p[0] << 8) | p[1]);
    return 0;
}

int fnmGetString(CPackageBufferIn *buffer, char **text) {
    *text = nullptr;
    // The text is already null at this point, so a record whose get fails here can still be passed
    // to its free helper.
    long length = stringLength(buffer);
    if (length < 0) return fnmUnpackFail(EINVAL);
    if (length == 0) {
        // The lone terminator still has to be consumed, or the next get would start on it.
        buffer->readPos += 1;
        return 0;
    }
    char *copy = (char *)fosMalloc((size_t)length + 1);
    if (copy == nullptr) return fnmUnpackFail(ENOMEM);
    // The extra byte is the terminator, which stringLength has already found inside the body. For
    // "ab" three bytes are copied and readPos moves by three.
    memcpy(copy, buffer->body + buffer->readPos, (size_t)length + 1);
    buffer->readPos += (int32_t)length + 1;
    *text = copy;
    return 0;
}

int fnmGetInlineString(CPackageBufferIn *buffer, char *text, size_t capacity) {
    long length = stringLength(buffer);
    // Refusing capacity 0 here also keeps capacity - 1 below from wrapping to a huge value.
    if (length < 0 || capacity == 0) return fnmUnpackFail(EINVAL);
    size_t keep = (size_t)length < capacity - 1 ? (size_t)length : capacity - 1;
    memcpy(text, buffer->body + buffer->readPos, keep);
    text[keep] = '\0';
    // The position moves past the whole wire string, not just the part kept. With capacity 256 and
    // 300 characters on the wire, 255 are kept and 301 bytes skipped, so the next field starts in
    // the right place.
    buffer->readPos += (int32_t)length + 1;
    return 0;
}

int fnmGetBuffer(CPackageBufferIn *buffer, fnmDizBuffer *value) {
    value->length = 0;
    value->data = nullptr;
    uint32_t length;
    if (fnmGetU32(buffer, &length) != 0) return -1;
    if (length == 0) return 0;
    if (length > (uint32_t)fnmDizBufferMax || length > fnmUnpackRemaining(buffer))
        return fnmUnpackFail(EINVAL);
    char *data = (char *)fosMalloc(length);
    if (data == nullptr) return fnmUnpackFail(ENOMEM);
    // The check against the remaining bytes means this read cannot fail, so its result is not
    // tested.
    fnmGetBytes(buffer, data, length);
    // The record is filled only once the data is complete; any earlier failure leaves it empty
    // with nothing to free.
    value->length = length;
    value->data = data;
    return 0;
}

int fnmGetErrorPair(CPackageBufferIn *buffer, fnmError *error) {
    // The kind is not on the wire, so it is set here. Giving all three fields values before
    // reading leaves a terminated text even when the get fails.
    error->type = fnmErrorTypeDiz;
    error->code = 0;
    error->text[0] = '\0';
    int32_t code;
    if (fnmGetI32(buffer, &code) != 0) return -1;
    error->code = code;
    return fnmGetInlineString(buffer, error->text, kErrorTextSize);
}

int fnmGetTS(CPackageBufferIn *buffer, time_t *value) {
    uint32_t low;
    // The four bytes pass through an unsigned variable, so a value with the top bit set is not
    // sign-extended when time_t is wider.
    if (fnmGetBytes(buffer, &low, sizeof low) != 0) return -1;
    *value = (time_t)low;
    return 0;
}

int fnmGetStringList(CPackageBufferIn *buffer, fnmDizStringList *list) {
    list->count = 0;
    list->first = nullptr;
    uint32_t raw;
    if (fnmGetU32(buffer, &raw) != 0) return -1;
    // The count is signed on the wire: FF FF FF FF is -1 and gives an empty list, not four billion
    // entries.
    int32_t count = (int32_t)raw;
    if (count <= 0) return 0;
    if ((uint32_t)count > fnmUnpackRemaining(buffer) / kMinStringWire) return fnmUnpackFail(EINVAL);
    // link points to the pointer that the next entry goes into, which keeps wire order without a
    // special case for the first entry.
    fnmDizStringListEntry **link = &list->first;
    for (int32_t i = 0; i < count; i++) {
        fnmDizStringListEntry *entry = (fnmDizStringListEntry *)fosCalloc(
            1, sizeof(fnmDizStringListEntry));
        // next is not set in this loop, so the end of the chain relies on fosCalloc returning
        // zeroed memory.
        if (entry == nullptr) return fnmUnpackFail(ENOMEM);
        *link = entry;
        link = &entry->next;
        // The entry is linked and counted before its text is read, so after a failure
        // free_string_list still reaches everything allocated so far.
        list->count = i + 1;
        if (fnmGetString(buffer, &entry->text) != 0) return -1;
    }
    return 0;
}

int fnmGetDizId(CPackageBufferIn *buffer, fnmDizId *id) {
    // Both strings are cleared first: if reading the host fails, user would otherwise hold a stray
    // pointer for fnmFreeDizId to free.
    id->host = nullptr;
    id->user = nullptr;
    if (fnmGetString(buffer, &id->host) != 0 || fnmGetString(buffer, &id->user) != 0 ||
        fnmGetU32(buffer, &id->pid) != 0 || fnmGetU32(buffer, &id->arch) != 0)
        return -1;
    return 0;
}

int fnmGetViewId(CPackageBufferIn *buffer, fvpViewId *id) {
    id->host = nullptr;
    if (fnmGetU32(buffer, &id->fdId) != 0 || fnmGetU32(buffer, &id->dbId) != 0 ||
        fnmGetString(buffer, &id->host) != 0 || fnmGetU32(buffer, &id->pid) != 0 ||
        fnmGetU32(buffer, &id->sequence) != 0)
        return -1;
    return 0;
}

int fnmGetOptViewId(CPackageBufferIn *buffer, uint32_t *partitionId, fvpViewId *id) {
    if (fnmGetU32(buffer, partitionId) != 0) return -1;
    // Here id is not written at all, not even its host, so callers must check the partition id
    // before they use or free it.
    if (*partitionId == 0) return 0;
    return fnmGetViewId(buffer, id);
}

int fnmGetViewArg(CPackageBufferIn *buffer, fvpViewArg *arg) {
    arg->numAPs = 0;
    arg->aps = nullptr;
    if (fnmGetViewId(buffer, &arg->id) != 0) return -1;
    uint32_t count;
    // A failure from here on leaves the host string allocated in arg->id, and the caller releases
    // it with free_view_arg.
    if (fnmGetU32(buffer, &count) != 0) return -1;
    if (count == 0) return 0;
    // Dividing avoids a product that could overflow: with 160 bytes left, at most 10 partitions
    // are accepted.
    if (count > (uint32_t)fnmViewArgMaxAPs || count > fnmUnpackRemaining(buffer) / kAPWireSize)
        return fnmUnpackFail(EINVAL);
    fvpAPDesc *aps = (fvpAPDesc *)fosCalloc(count, sizeof(fvpAPDesc));
    if (aps == nullptr) return fnmUnpackFail(ENOMEM);
    for (uint32_t i = 0; i < count; i++) {
        /* The count check above guarantees these reads. */
        fnmGetU32(buffer, &aps[i].lfdId);
        fnmGetU32(buffer, &aps[i].status);
        fnmGetU32(buffer, &aps[i].dizSync);
        fnmGetU32(buffer, &aps[i].lockSync);
    }
    arg->numAPs = count;
    arg->aps = aps;
    return 0;
}

int fnmGetResrc(CPackageBufferIn *buffer, flmResrc *resource) {
    if (fnmGetU32(buffer, &resource->level) != 0) return -1;
    for (uint32_t &id : resource->ids)
        if (fnmGetU32(buffer, &id) != 0) return -1;
    return 0;
}

int fnmGetBeginTransArg(CPackageBufferIn *buffer, flmProtBeginTransArg *arg) {
    // These are cleared before the head words are read, so the record can be freed even when the
    // very first word is missing.
    arg->text1 = nullptr;
    arg->text2 = nullptr;
    for (uint32_t &w : arg->head)
        if (fnmGetU32(buffer, &w) != 0) return -1;
    if (fnmGetString(buffer, &arg->text1) != 0 || fnmGetString(buffer, &arg->text2) != 0) return -1;
    for (uint32_t &w : arg->tail)
        if (fnmGetU32(buffer, &w) != 0) return -1;
    return 0;
}

int fnmGetLockStatEntry(CPackageBufferIn *buffer, flmLockStatEntry *entry) {
    entry->text1 = nullptr;
    entry->text2 = nullptr;
    if (fnmGetString(buffer, &entry->text1) != 0 || fnmGetString(buffer, &entry->text2) != 0)
        return -1;
    for (uint32_t &w : entry->words)
        if (fnmGetU32(buffer, &w) != 0) return -1;
    return 0;
}

int fnmGetVersionList(CPackageBufferIn *buffer, flmVersionList *list) {
    uint32_t count;
    if (fnmGetU32(buffer, &count) != 0) return -1;
    // The first limit protects the fixed array in the record; the second ensures the unchecked
    // reads in the loop below succeed.
    if (count > (uint32_t)fnmVersionListMax || count > fnmUnpackRemaining(buffer) / 4)
        return fnmUnpackFail(EINVAL);
    list->count = count;
    for (uint32_t i = 0; i < count; i++) fnmGetU32(buffer, &list->versions[i]);
    return 0;
}

int fnmGetClientId(CPackageBufferIn *buffer, fvlsClientId *id) {
    if (fnmGetU32(buffer, &id->word1) != 0 || fnmGetU32(buffer, &id->word2) != 0) return -1;
    return fnmGetInlineString(buffer, id->name, sizeof id->name);
}

int fnmGetResourceId(CPackageBufferIn *buffer, fvlsResourceId *id) {
    for (uint32_t &w : id->ids)
        if (fnmGetU32(buffer, &w) != 0) return -1;
    return 0;
}

/* ---- Freeing ------------------------------------------------------------------ */

void free_string2(char **text) {
    if (*text != nullptr) fosFree(*text);
    *text = nullptr;
}

void free_buffer(fnmDizBuffer *value) {
    if (value->data != nullptr) fosFree(value->data);
    value->data = nullptr;
    value->length = 0;
}

void free_string_list(fnmDizStringList *list) {
    fnmDizStringListEntry *e = list->first;
    while (e != nullptr) {
        // next must be saved before the entry is freed. The walk follows the chain rather than
        // count, so a partly read list is released too.
        fnmDizStringListEntry *next = e->next;
        free_string2(&e->text);
        fosFree(e);
        e = next;
    }
    list->first = nullptr;
    list->count = 0;
}

void free_view_arg(fvpViewArg *arg) {
    free_string2(&arg->id.host);
    if (arg->aps != nullptr) fosFree(arg->aps);
    arg->aps = nullptr;
    arg->numAPs = 0;
}

void fnmFreeDizId(fnmDizId *id) {
    free_string2(&id->host);
    free_string2(&id->user);
    id->pid = 0;
    id->arch = fnmDizIdFreedArch;
}

void fnmFreeBeginTransArg(flmProtBeginTransArg *arg) {
    // Only the strings are released; the head and tail words keep their values.
    free_string2(&arg->text1);
    free_string2(&arg->text2);
}

void fnmFreeLockStatEntry(flmLockStatEntry *entry) {
    free_string2(&entry->text1);
    free_string2(&entry->text2);
}

/* ---- Helpers ------------------------------------------------------------------ */

const char *set_nm_net_error_and_get_string(int err) {
    // The error must be set first, because the call below returns the text of whatever error was
    // set last.
    fnmSetLastErrorNet(err);
    return fnmGetLastErrorString();
}

namespace {
// Each row pairs one bit of both encodings and serves both converters. A value with several bits
// would match when any one of them is set.
struct FlagPair {
    int nm;
    int diz;
};
const FlagPair kOpenFlags[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x40, 0x200}, {0x200, 0x400}, {0x80, 0x800}, {0x4000000, 0x4000000},
};
}  // namespace

int convert_nm_to_diz_open_flags(int flags) {
    // The result is built separately because 0x200 occurs on both sides with different meanings.
    // For example 0x242 (0x2, 0x40, 0x200) becomes 0x2 | 0x200 | 0x400 = 0x602.
    int out = 0;
    for (const FlagPair &p : kOpenFlags)
        if (flags & p.nm) out |= p.diz;
    return out;
}

int convert_diz_to_nm_open_flags(int flags) {
    // The same table read the other way: 0x602 gives 0x2 | 0x40 | 0x200 = 0x242 again.
    int out = 0;
    for (const FlagPair &p : kOpenFlags)
        if (flags & p.diz) out |= p.nm;
    return out;
}

}  // extern "C"
