/*
 * fnm_pack: field packing and unpacking of message bodies.
 *
 * A body is a sequence of fields written big-endian one after another, with
 * no alignment, no tags and no counts other than those the layout holds.
 * This module owns the send and receive buffers and the wire form of every
 * field kind and of the composite records several messages share; the
 * catalogue (fnm_msg.h) lists which fields each message type carries.
 *
 * Bounds: a get never reads past the body length of its receive buffer,
 * and a put never writes past the send buffer's area. A get that would
 * read past the body, a counted buffer above fnmDizBufferMax bytes, a view
 * argument of more than fnmViewArgMaxAPs partitions and a version list
 * above fnmVersionListMax numbers fail with the session's last error set to
 * errno 22 (EINVAL); an allocation failure sets errno 12 (ENOMEM). A put
 * past the area marks the send buffer overflowed and writes nothing more.
 *
 * Ownership: what a get allocates (strings, buffer data, partition arrays,
 * string-list entries) belongs to the record it filled, until the matching
 * free helper releases it; every free helper sets what it freed to null
 * and freed lengths and counts to 0, so freeing twice is harmless.
 *
 * Pure functions over caller-owned buffers and records; no shared state.
 */
#ifndef FV_MESSAGING_FNM_PACK_H
#define FV_MESSAGING_FNM_PACK_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "fileaccess/fnm_file.h"
#include "messaging/fnm_frame.h"
#include "storage/format/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* A view argument with more partitions is refused. */
    fnmViewArgMaxAPs = 4160,
    /* Room in a version list and in an owner list. */
    fnmVersionListMax = 1031,
    fnmOwnerListMax = 1031,
    /* Inline string capacities of the events monitor. */
    fvlsNameSize = 256,
    fvlsTextSize = 1024,
    /* Architecture number of a freed identity. */
    fnmDizIdFreedArch = 9999
};

/* Send buffer: the header and the body of one message. */
typedef struct CPackageBuffer {
    int32_t used;     /* bytes used in data */
    int32_t overflow; /* set when a put did not fit; nothing more is written */
    uint8_t data[fnmPackageAreaSize];
} CPackageBuffer;

/* Receive buffer: the header as received (type and body length in host
 * order) and the body, read from readPos onwards. */
typedef struct CPackageBufferIn {
    int32_t bodyLength;
    int32_t readPos;
    fnmDizMsgHeader header;
    uint8_t body[fnmPackageAreaSize];
} CPackageBufferIn;

/* A counted byte block: u32 length, then exactly that many bytes. */
typedef struct fnmDizBuffer {
    uint32_t length;
    char *data; /* null for length 0 */
} fnmDizBuffer;

typedef struct fnmDizStringListEntry {
    char *text; /* null for an empty text */
    struct fnmDizStringListEntry *next;
} fnmDizStringListEntry;

/* The packer writes count and then, unless it is 0, every entry of the
 * chain; senders keep count equal to the chain length. */
typedef struct fnmDizStringList {
    int32_t count;
    fnmDizStringListEntry *first;
} fnmDizStringList;

/* Identity of a client or server process. */
typedef struct fnmDizId {
    char *host;
    char *user;
    uint32_t pid;
    uint32_t arch; /* machine type; fnmDizIdFreedArch once freed */
} fnmDizId;

/* Lock resource: level and five ids. */
typedef struct flmResrc {
    uint32_t level;
    uint32_t ids[5];
} flmResrc;

/* Begin-transaction argument: three words, two strings, three words. The
 * meaning of the words is the lock client's. */
typedef struct flmProtBeginTransArg {
    uint32_t head[3];
    char *text1;
    char *text2;
    uint32_t tail[3];
} flmProtBeginTransArg;

/* One entry of a lock-status reply: two strings and fifteen words. */
typedef struct flmLockStatEntry {
    char *text1;
    char *text2;
    uint32_t words[15];
} flmLockStatEntry;

/* Versions in use: a count and room for fnmVersionListMax numbers. */
typedef struct flmVersionList {
    uint32_t count;
    uint32_t versions[fnmVersionListMax];
} flmVersionList;

/* Events monitor: client id and resource id. */
typedef struct fvlsClientId {
    uint32_t word1;
    uint32_t word2;
    char name[fvlsNameSize];
} fvlsClientId;

typedef struct fvlsResourceId {
    uint32_t ids[6];
} fvlsResourceId;

/* ---- Buffers -------------------------------------------------------------- */

/* Empties a send buffer (used 0, not overflowed). */
void fnmPackInit(CPackageBuffer *buffer);
/* Makes a receive buffer read body[0..length) from position 0; the header
 * is cleared except for type and body length. length above the body area
 * is stored as -1, which makes every get fail. */
void fnmUnpackInit(CPackageBufferIn *buffer, uint32_t type, uint32_t length);
/* Body bytes not yet read (0 for an inconsistent buffer). */
uint32_t fnmUnpackRemaining(const CPackageBufferIn *buffer);

/* ---- Puts: 0, or -1 once the buffer has overflowed ------------------------ */

int fnmPutU32(CPackageBuffer *buffer, uint32_t value);
int fnmPutU16(CPackageBuffer *buffer, uint16_t value);
int fnmPutBytes(CPackageBuffer *buffer, const void *data, size_t length);
/* The characters and the terminator; null and "" both as one 0 byte. */
int fnmPutString(CPackageBuffer *buffer, const char *text);
/* An inline string of capacity N travels as a string of at most N-1
 * characters (the array need not be terminated). */
int fnmPutInlineString(CPackageBuffer *buffer, const char *text, size_t capacity);
int fnmPutBuffer(CPackageBuffer *buffer, const fnmDizBuffer *value);
/* Code, then the record's text as a string when its kind or code is not 0,
 * else a null string. The kind never travels. */
int fnmPutErrorPair(CPackageBuffer *buffer, const fnmError *error);
/* The low 32 bits of the time, in this machine's byte order (unconverted). */
int fnmPutTS(CPackageBuffer *buffer, time_t value);
int fnmPutStringList(CPackageBuffer *buffer, const fnmDizStringList *list);
int fnmPutDizId(CPackageBuffer *buffer, const fnmDizId *id);
int fnmPutViewId(CPackageBuffer *buffer, const fvpViewId *id);
/* Partition id; the view id only when the partition id is not 0. */
int fnmPutOptViewId(CPackageBuffer *buffer, uint32_t partitionId, const fvpViewId *id);
/* View id, count, then per partition: id, status, data-server sync,
 * lock-server sync (the two syncs in the opposite order to the record). */
int fnmPutViewArg(CPackageBuffer *buffer, const fvpViewArg *arg);
int fnmPutResrc(CPackageBuffer *buffer, const flmResrc *resource);
int fnmPutBeginTransArg(CPackageBuffer *buffer, const flmProtBeginTransArg *arg);
int fnmPutLockStatEntry(CPackageBuffer *buffer, const flmLockStatEntry *entry);
/* -1 with EINVAL as well when count is above fnmVersionListMax. */
int fnmPutVersionList(CPackageBuffer *buffer, const flmVersionList *list);
int fnmPutClientId(CPackageBuffer *buffer, const fvlsClientId *id);
int fnmPutResourceId(CPackageBuffer *buffer, const fvlsResourceId *id);

/* ---- Gets: 0, or -1 with the session's last error set --------------------- */

int fnmGetU32(CPackageBufferIn *buffer, uint32_t *value);
int fnmGetI32(CPackageBufferIn *buffer, int32_t *value);
int fnmGetU16(CPackageBufferIn *buffer, uint16_t *value);
int fnmGetBytes(CPackageBufferIn *buffer, void *data, size_t length);
/* One 0 byte gives null; otherwise a heap copy. A string without its
 * terminator inside the body fails with EINVAL. */
int fnmGetString(CPackageBufferIn *buffer, char **text);
/* Copies at most capacity-1 characters and terminates; the rest of a longer
 * wire string is skipped. An empty wire string leaves an empty text. */
int fnmGetInlineString(CPackageBufferIn *buffer, char *text, size_t capacity);
/* Length 0 gives null data; above fnmDizBufferMax fails with EINVAL. */
int fnmGetBuffer(CPackageBufferIn *buffer, fnmDizBuffer *value);
/* Kind 2 always, the code, the text cut to 255 characters (empty for a
 * null wire text). */
int fnmGetErrorPair(CPackageBufferIn *buffer, fnmError *error);
/* Four bytes unconverted, read as an unsigned 32-bit time. */
int fnmGetTS(CPackageBufferIn *buffer, time_t *value);
/* Reads count entries (none for a count of 0 or below); a count that
 * cannot fit in the rest of the body fails with EINVAL. */
int fnmGetStringList(CPackageBufferIn *buffer, fnmDizStringList *list);
int fnmGetDizId(CPackageBufferIn *buffer, fnmDizId *id);
/* The id is overwritten: the caller frees a host it held before. */
int fnmGetViewId(CPackageBufferIn *buffer, fvpViewId *id);
int fnmGetOptViewId(CPackageBufferIn *buffer, uint32_t *partitionId, fvpViewId *id);
int fnmGetViewArg(CPackageBufferIn *buffer, fvpViewArg *arg);
int fnmGetResrc(CPackageBufferIn *buffer, flmResrc *resource);
int fnmGetBeginTransArg(CPackageBufferIn *buffer, flmProtBeginTransArg *arg);
int fnmGetLockStatEntry(CPackageBufferIn *buffer, flmLockStatEntry *entry);
/* A count above fnmVersionListMax fails with EINVAL. */
int fnmGetVersionList(CPackageBufferIn *buffer, flmVersionList *list);
int fnmGetClientId(CPackageBufferIn *buffer, fvlsClientId *id);
int fnmGetResourceId(CPackageBufferIn *buffer, fvlsResourceId *id);

/* Sets the session's last error to errno-kind code (EINVAL, ENOMEM) for a
 * failed get; always -1. */
int fnmUnpackFail(int code);

/* ---- Freeing -------------------------------------------------------------- */

void free_string2(char **text);
void free_buffer(fnmDizBuffer *value);
void free_string_list(fnmDizStringList *list);
/* The view id's host and the partition array. */
void free_view_arg(fvpViewArg *arg);
/* Host and user; leaves null strings, pid 0, arch fnmDizIdFreedArch. */
void fnmFreeDizId(fnmDizId *id);
void fnmFreeBeginTransArg(flmProtBeginTransArg *arg);
void fnmFreeLockStatEntry(flmLockStatEntry *entry);

/* ---- Helpers ---------------------------------------------------------------- */

/* Sets the session's last error to network kind err and returns its text. */
const char *set_nm_net_error_and_get_string(int err);
/* File-access open flags (Linux values) to the data server's encoding and
 * back: write-only 0x1, read-write 0x2, create 0x40 <-> 0x200, truncate
 * 0x200 <-> 0x400, exclusive 0x80 <-> 0x800, copy marker 0x4000000; every
 * other bit is dropped in both directions. */
int convert_nm_to_diz_open_flags(int flags);
int convert_diz_to_nm_open_flags(int flags);

#ifdef __cplusplus
}

/* The overloads under which the field codecs are known. */
inline int put(CPackageBuffer &b, const fnmDizBuffer &v) { return fnmPutBuffer(&b, &v); }
inline int put(CPackageBuffer &b, const fnmDizStringList &v) { return fnmPutStringList(&b, &v); }
inline int put(CPackageBuffer &b, const fvlsClientId &v) { return fnmPutClientId(&b, &v); }
inline int put(CPackageBuffer &b, const fvlsResourceId &v) { return fnmPutResourceId(&b, &v); }
inline int get(CPackageBufferIn &b, fnmDizBuffer &v) { return fnmGetBuffer(&b, &v); }
inline int get(CPackageBufferIn &b, fnmDizStringList &v) { return fnmGetStringList(&b, &v); }
inline int get(CPackageBufferIn &b, fvlsClientId &v) { return fnmGetClientId(&b, &v); }
inline int get(CPackageBufferIn &b, fvlsResourceId &v) { return fnmGetResourceId(&b, &v); }
inline int get(CPackageBufferIn &b, fvpViewArg &v) { return fnmGetViewArg(&b, &v); }
inline int get(CPackageBufferIn &b, flmResrc &v) { return fnmGetResrc(&b, &v); }
inline int get(CPackageBufferIn &b, flmProtBeginTransArg &v) { return fnmGetBeginTransArg(&b, &v); }
inline int get(CPackageBufferIn &b, flmLockStatEntry &v) { return fnmGetLockStatEntry(&b, &v); }
inline int get(CPackageBufferIn &b, flmVersionList &v) { return fnmGetVersionList(&b, &v); }
inline int putTS(CPackageBuffer &b, time_t v) { return fnmPutTS(&b, v); }
inline int getTS(CPackageBufferIn &b, time_t &v) { return fnmGetTS(&b, &v); }
#endif

#endif
