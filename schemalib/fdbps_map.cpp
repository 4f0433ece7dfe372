// Translations between the interface's member kinds, accesses and
// association properties and the kernel's numbers. A value outside a
// table is reported as an internal error, raises the fatal flag, and the
// stated fallback is returned: the caller goes on until it tests the flag.
#include "fdbps_model.h"
#include "schema/fti_member.h"

namespace {

// Most functions here are stateless switches or table lookups whose only side effect is the report
// and fatal flag of fdbpsFatal. Types, visibility, modes and inline forms have a function for each
// direction, so a value added to one must be added to its partner. Two predicates judge
// conversions between member kinds, and association properties are packed into and unpacked from
// small unsigned words.
const char kBadMemberType[] = "Internal Error: Bad FVDDL Member Type - %d";

}  // namespace

extern "C" {

int32_t mapToFervBaseType(fdbps_type_kind kind) {
    switch (kind) {
    case fdbps_INT8: return ftiTypeINT8;
    case fdbps_UINT8: return ftiTypeUINT8;
    case fdbps_INT16: return ftiTypeINT16;
    case fdbps_UINT16: return ftiTypeUINT16;
    case fdbps_INT32: return ftiTypeINT32;
    case fdbps_UINT32: return ftiTypeUINT32;
    case fdbps_INT64: return ftiTypeINT64;
    case fdbps_UINT64: return ftiTypeUINT64;
    case fdbps_FLOAT32: return ftiTypeFLOAT32;
    case fdbps_FLOAT64: return ftiTypeFLOAT64;
    case fdbps_POINTER: return ftiTypePTR;
    case fdbps_CHAR_PTR: return ftiTypeCHAR_PTR;
    case fdbps_FUNCTION_PTR: return ftiTypeFUNCTION_PTR;
    case fdbps_VARRAY: return ftiTypeVARRAY;
    default: fdbpsFatal(kBadMemberType, kind); return ftiTypeUNKNOWN;
    }
}

// Inverse of mapToFervBaseType. Its fallback, fdbps_INT32, is also a valid answer, so only the
// fatal flag tells a bad number from a real int32.
fdbps_type_kind mapFromFervBaseType(int32_t baseType) {
    switch (baseType) {
    case ftiTypeINT8: return fdbps_INT8;
    case ftiTypeUINT8: return fdbps_UINT8;
    case ftiTypeINT16: return fdbps_INT16;
    case ftiTypeUINT16: return fdbps_UINT16;
    case ftiTypeINT32: return fdbps_INT32;
    case ftiTypeUINT32: return fdbps_UINT32;
    case ftiTypeFLOAT32: return fdbps_FLOAT32;
    case ftiTypeFLOAT64: return fdbps_FLOAT64;
    case ftiTypeCHAR_PTR: return fdbps_CHAR_PTR;
    case ftiTypeFUNCTION_PTR: return fdbps_FUNCTION_PTR;
    case ftiTypePTR: return fdbps_POINTER;
    case ftiTypeVARRAY: return fdbps_VARRAY;
    case ftiTypeINT64: return fdbps_INT64;
    case ftiTypeUINT64: return fdbps_UINT64;
    default:
        fdbpsFatal("Internal Error: Bad Ferravantis Member Type - %d", baseType);
        return fdbps_INT32;
    }
}

int fdbps_is_convertable(fdbps_type_kind kind) {
    // The range test relies on the integer kinds lying between fdbps_INT8 and fdbps_UINT64 in the
    // enumeration.
    if ((kind >= fdbps_INT8 && kind <= fdbps_UINT64) || kind == fdbps_FLOAT32 ||
        kind == fdbps_FLOAT64)
        return 1;
    if (kind == fdbps_POINTER || kind == fdbps_CHAR_PTR || kind == fdbps_FUNCTION_PTR ||
        kind == fdbps_VARRAY)
        return 0;
    fdbpsFatal(kBadMemberType, kind);
    return 0;
}

// Answers 1 when the conversion is to be treated as losing values, 0 otherwise. Only the source
// kind is validated.
int fdbps_mk_conv_loss(fdbps_type_kind from, fdbps_type_kind to) {
    // Runs before the switch, so equal kinds without a case, such as pointer to pointer, give 0
    // and raise no error.
    if (from == to) return 0;
    const bool toFloat = to == fdbps_FLOAT32 || to == fdbps_FLOAT64;
    switch (from) {
    case fdbps_INT8: return to == fdbps_UINT8;
    case fdbps_UINT8: return to == fdbps_INT8;
    case fdbps_INT16: return to == fdbps_INT8 || to == fdbps_UINT8 || to == fdbps_UINT16;
    // An ordering test: each target numbered up to fdbps_INT16 counts as a loss, so the result
    // depends on the enumeration's order.
    case fdbps_UINT16: return to <= fdbps_INT16;
    // Here the harmless targets are listed and the rest count as a loss: int32 to int64 gives 0,
    // int32 to uint32 gives 1.
    case fdbps_INT32: return !(to == fdbps_INT64 || toFloat);
    case fdbps_UINT32: return !(to == fdbps_INT64 || to == fdbps_UINT64 || toFloat);
    case fdbps_INT64:
    case fdbps_UINT64: return !toFloat;
    case fdbps_FLOAT32: return to != fdbps_FLOAT64;
    // Float64 to itself has already returned, so each remaining target is narrower or of another
    // kind.
    case fdbps_FLOAT64: return 1;
    default: fdbpsFatal(kBadMemberType, from); return 1;
    }
}

const char *fdbps_getTypeName(int32_t baseType) {
    // Indexed directly by the kernel's type number, so the order of the strings must follow those
    // numbers. The 17 entries cover 0 to 16.
    static const char *const names[] = {"<<unknown type>>",
                                        "char",
                                        "int8",
                                        "uint8",
                                        "int16",
                                        "uint16",
                                        "int32",
                                        "uint32",
                                        "float32",
                                        "float64",
                                        "char *",
                                        "<function ptr>",
                                        "<obsolete vtable ptr>",
                                        "* ",
                                        "<default VArray>",
                                        "int64",
                                        "uint64"};
    // An unknown number gets the placeholder text and does not raise the fatal flag.
    if (baseType < 1 || baseType > ftiTypeUINT64) return names[0];
    return names[baseType];
}

int32_t mapToFervVisibility(fdbps_access_kind access) {
    switch (access) {
    case fdbps_PRIVATE: return ftiVisPRIVATE;
    case fdbps_PROTECTED: return ftiVisPROTECTED;
    case fdbps_PUBLIC: return ftiVisPUBLIC;
    default:
        fdbpsFatal("Internal Error: Bad Access Type (not public, private or protected)");
        return ftiVisUNKNOWN;
    }
}

fdbps_access_kind mapFromFervVisibility(int32_t visibility) {
    switch (visibility) {
    case ftiVisPUBLIC: return fdbps_PUBLIC;
    case ftiVisPRIVATE: return fdbps_PRIVATE;
    case ftiVisPROTECTED: return fdbps_PROTECTED;
    default:
        // Worded with a comma, unlike mapToFervVisibility's.
        fdbpsFatal("Internal Error: Bad Access Type (not public, private, or protected)");
        // A valid access too, so the caller must test the flag to notice the failure.
        return fdbps_PUBLIC;
    }
}

// The interface's modes 0 to 3 and the kernel's, in both directions.
static const unsigned char kToKernelMode[] = {0, 3, 1, 2};
// Each table undoes the other: interface mode 1 becomes kernel mode 3, and entry 3 here gives 1
// again.
static const unsigned char kFromKernelMode[] = {0, 2, 3, 1};

unsigned char mapToFervCopy(const fdbps_properties *p) {
    // Keeps the index within the four table entries. p must not be null.
    if (p->copyMode < 0 || p->copyMode > 3) {
        fdbpsFatal("Internal Error: Bad Copy Property");
        return 0;
    }
    return kToKernelMode[p->copyMode];
}

unsigned char mapToFervVersion(const fdbps_properties *p) {
    if (p->versioning < 0 || p->versioning > 3) {
        fdbpsFatal("Internal Error: Bad Version Property");
        return 0;
    }
    return kToKernelMode[p->versioning];
}

unsigned char mapToFervPropagation(const fdbps_properties *p) {
    unsigned char flags = 0;
    // Only the exact value 1 sets a bit. With both properties set, the result is 1 | 4 = 5.
    if (p->lockPropagation == 1) flags |= 1;
    if (p->deletePropagation == 1) flags |= 4;
    return flags;
}

unsigned char mapToFervInhibit(const fdbps_properties *) { return 0; }

// isShort counts only when isInline is set.
unsigned char mapToFervInline(fdbps_boole isInline, fdbps_boole isShort) {
    if (!isInline) return ftiInlineNONE;
    return isShort ? ftiInlineSHORT : ftiInlineLONG;
}

// With mapFromFervShort this splits the mode back into two flags: short gives 1 and 1, long gives
// 1 and 0.
fdbps_boole mapFromFervInline(unsigned char mode) {
    return mode == ftiInlineSHORT || mode == ftiInlineLONG;
}

fdbps_boole mapFromFervShort(unsigned char mode) { return mode == ftiInlineSHORT; }

void mapFromFervProperties(fdbps_properties *out, unsigned char copyMode, unsigned char versioning,
                           unsigned char propagation, unsigned char) {
    // An unknown kernel mode silently becomes 0 here, whereas the opposite direction reports a
    // fatal error.
    out->copyMode = copyMode <= 3 ? kFromKernelMode[copyMode] : 0;
    out->versioning = versioning <= 3 ? kFromKernelMode[versioning] : 0;
    out->lockPropagation = (propagation & 1) ? 1 : 0;
    out->deletePropagation = (propagation & 4) ? 1 : 0;
}

// Answers 1 for a match, unlike strcmp, and treats 0 and 1 as the same: 0 against 1 gives 1, 1
// against 2 gives 0.
int repCompare(unsigned long a, unsigned long b) {
    if (a == b) return 1;
    return (a == 0 && b == 1) || (a == 1 && b == 0);
}

}  // extern "C"
