/*
 * fti_objref: reflective access to the members of a persistent object.
 *
 * ftiObjectRef is an object handle that reaches the members of its object
 * without compiled knowledge of the class: it finds a member by path (the
 * member search, fti_search.h) or by member id (the type tables), computes
 * the member's address in the object in memory (type 26), reports how many
 * elements it has, and copies a value of a given base type into a caller's
 * buffer once the sizes agree. Every operation first makes the object
 * available for reading: an open handle is used as it is, an identifier
 * handle is opened for read.
 *
 * Not found (an unknown path or id, an empty or absent VArray) is a null
 * address and 0, without a signal. A typed read whose size does not match
 * the member's signals ftieINVALID_BASE_TYPE at level 4 (fatal) and copies
 * nothing: a scalar whose layout size differs, an embedded struct (its
 * layout size is a sentinel no base type has), and an array or VArray
 * whose element size differs from the base type's.
 *
 * Returned addresses point into the session's copy of the object and stay
 * valid while the object stays open; everything runs in the calling
 * session.
 */
#ifndef FV_SCHEMA_FTI_OBJREF_H
#define FV_SCHEMA_FTI_OBJREF_H

#include "api/fpi_handle.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"

class ftiObjectRef : public fpiHandle<fvObj> {
public:
    ftiObjectRef() {}
    ftiObjectRef(const fpiHandle<fvObj> &source) : fpiHandle<fvObj>(source) {}
    ftiObjectRef(const fvId &id) : fpiHandle<fvObj>(id) {}
    ftiObjectRef &operator=(const fpiHandle<fvObj> &source) {
        fpiHandle<fvObj>::operator=(source);
        return *this;
    }

    /* Size of a value of the base type: 1 char, int8, uint8; 2 int16,
     * uint16; 4 int32, uint32, float32; 8 float64, int64, uint64 and the
     * pointer-sized types (char, function, virtual-table and other
     * pointers, VArray); 0 unknown or above 16. */
    static unsigned sizeByType(ftiBaseType type);
    /* Size by the layout code of a type word: INT8 1, INT16 2, INT32 and
     * FLOAT32 4, FLOAT64 and INT64 8, the pointer codes 8, EMPTY_BASE_CLASS
     * 0; the sentinels STRUCT 1000, UNION 2000 and 3000 for any code above
     * INT64, which no base type's size equals. */
    static unsigned sizeByAlignType(unsigned typeWord);

    /* The member the path names in the object's class (its type number
     * taken as a class number), or the member with that id in its type
     * entry: its layout record and offset; null and 0 when none. */
    ftiMemberDesc memberDesc(const char *path);
    ftiMemberDesc memberDesc(unsigned memberId);

    /* The member's address in the object: a VArray gives its first element
     * and count its element count (null when it has none); a fixed array
     * its start and count its array size; anything else its address, count
     * 0, after checking its size against expectedSize when that is not 0
     * (ftieINVALID_BASE_TYPE and null when they differ). Null for a null
     * layout record or an object that cannot be opened. */
    void *memberAddress(const ftiMemberDesc &desc, unsigned &count, unsigned expectedSize);

    /* address = memberAddress(description, count, 0); 1 when not null. */
    int value(ftiMemberDesc &desc, void *&address);
    int value(ftiMemberDesc &desc, void *&address, unsigned &count);
    int value(const char *path, void *&address);
    int value(const char *path, void *&address, unsigned &count);
    int value(unsigned memberId, void *&address);
    int value(unsigned memberId, void *&address, unsigned &count);

    /* Copies sizeByType(type) bytes of the member (of an array or VArray
     * member: its first element) into buffer: 1, or 0 with nothing copied. */
    int _valueByDesc(ftiMemberDesc &desc, void *buffer, ftiBaseType type);
    int _valueByName(const char *path, void *buffer, ftiBaseType type);
    int _valueByID(unsigned memberId, void *buffer, ftiBaseType type);

private:
    int copyValue(const ftiMemberDesc &desc, void *buffer, ftiBaseType type);
};

#endif
