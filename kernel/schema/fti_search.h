/*
 * fti_search: the member search by path, its per-session cache, the search
 * by member id and the shape number of a class by name.
 *
 * A path names a member of a class: a member name (a), a member of an
 * embedded struct (a.b), a member reached through a named base class
 * (Base::a, or the base-class member itself, Base::), an element of a
 * fixed-size array member (arr[3]). Components are separated by "." or
 * "::"; a component is a name with at most one decimal index in brackets
 * and at most ftiMaxPathComponent characters. The search turns a path and
 * a class into the stored member, its layout record in the type tables and
 * its byte offset in the object in memory (type 26), base-class and
 * embedded-struct offsets and the index's displacement included.
 *
 * The search signals nothing of its own: a path it cannot resolve (an
 * unknown class or member, an index on a non-array, an index below 0 or at
 * or past the array size, a "[" without "]", a "." after a member that is
 * not embedded, an unknown base, a separator at position 0, an over-long
 * component) is a null result or 0; the class look-ups it makes may leave
 * their pending warning.
 *
 * The cache and the search's working fields (the running offset, layout
 * record and element multiplier, in the type manager's session block)
 * belong to the session; nothing here takes a lock.
 */
#ifndef FV_SCHEMA_FTI_SEARCH_H
#define FV_SCHEMA_FTI_SEARCH_H

#include <stdint.h>

#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "types/ftm.h"

enum {
    /* The cache keeps at most this many entries, most recently used first. */
    ftiMemberCacheSize = 20,
    /* The longest component of a path, in characters. */
    ftiMaxPathComponent = 255
};

/* One resolved path, owned by the session's cache: valid until it is
 * evicted or the cache is purged. */
struct ftiMemberInfo {
    /* Byte offset of the member in an object of the searched class, in
     * memory (type 26). */
    uint32_t offset;
    /* The member's layout record in the type tables; null for a member
     * that takes no room (a non-inline association). */
    ftmAlignData *layout;
    /* The key: the class or shape number searched, and the path exactly as
     * the caller gave it (the entry's own copy). */
    uint32_t number;
    char *path;
    ftiMemberType kind;
    /* A copy of the stored member's descriptor, of the class of its kind;
     * its name points at name, the entry's own copy of the member name. */
    ftiMember *descriptor;
    /* For a VArray reached through embedded structs of one member each (a
     * promoted VArray): the product of their array sizes; 0 otherwise. */
    uint32_t multiplier;
    ftiMemberInfo *next;
    char *name;
};

/* The entry of the path in the class (byShape 0: the current description
 * of the class number) or in exactly that class version (byShape non-zero:
 * the number is a shape number); null when it cannot be resolved. A hit
 * moves its entry to the head; a miss that resolves adds one at the head
 * and drops the least recently used entry when the cache is full. */
ftiMemberInfo *ftiFindMember(unsigned number, const char *path, unsigned char byShape);

/* The search without the cache: member becomes the stored member found,
 * and the session's working fields hold its offset, layout record and
 * element multiplier (the caller clears the offset and multiplier first).
 * 1 found, 0 not. */
int ftiMemberSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, const char *path);
/* One level of the search: name is the current component, rest the
 * remainder from its separator on, or null. */
int ftiLevelSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, const char *rest,
                   const char *name);
/* The embedded member at the position, whose layout is a promoted VArray:
 * follows embedded structs of one member each down to the VArray,
 * multiplying the element multiplier by their array sizes. 1 or 0. */
int ftiPromoteVArray(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, int position);
/* The member with that id among the class's own members (bases are not
 * searched), in position order: 1 found, 0 not. */
int ftiMemberSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, unsigned memberId);

/* The head of the session's cache (most recently used first), for
 * diagnostics and tests; null when empty or without a session block. */
const ftiMemberInfo *ftiMemberCacheHead();

extern "C" {
/* The shape number of the current version of the class named className in
 * the schema named schemaName; 0 when either is null or not found. */
unsigned ftiGetShapeNumber(const char *schemaName, const char *className);
/* Frees every entry of the session's cache. The type manager's session
 * end runs it (installed at library load). */
void ftiPurgeMemberCache(void);
}

#endif
