// Reflective access to the members of a persistent object (see
// fti_objref.h).
#include "schema/fti_objref.h"

#include <string.h>

#include "api/c/fci_varray.h"
#include "api/fpi_err.h"
#include "api/fpi_varray.h"
#include "objects/fom_var.h"
#include "schema/fti_internal.h"
#include "schema/fti_search.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

namespace {

// Layout sizes of structs, unions and unknown codes: no base type has them,
// so a typed read of such a member is always refused.
constexpr unsigned kStructSize = 1000, kUnionSize = 2000, kUnknownSize = 3000;
// A heap block of a transient VArray: its elements start here.
constexpr size_t kHeapElements = 8;

void refuseBaseType() { fti::signal(fvErrorLevelFatal, ftieINVALID_BASE_TYPE); }

// The layout size of the elements of the VArray whose control word lies at
// offset in an object of the type: the object's entry keeps every VArray
// word's element record (the member's own record only says "VArray").
// kUnknownSize when the entry has no VArray word there.
unsigned varrayElementSize(unsigned type, uint32_t offset) {
    const ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr || e->varrays == nullptr) return kUnknownSize;
    for (uint32_t k = 0; k < e->shape.nVArray; k++) {
        if (e->shape.offset[k] != offset) continue;
        const uint32_t element = e->varrays[k].align.type;
        // An element that is itself an array is no single value.
        if (element & ftmAtArray) return kUnknownSize;
        return ftiObjectRef::sizeByAlignType(element);
    }
    return kUnknownSize;
}

// The first element of a VArray given the value of its member word; count
// receives its element count.
void *varrayHead(void *array, unsigned &count) {
    count = fciGetVArraySize(array);
    if (count == 0) return nullptr;
    if (!fpiVArrayIsStored(array)) return static_cast<char *>(array) + kHeapElements;
    return ftmGetVArrayHead(static_cast<fomVCB *>(array));
}

}  // namespace

unsigned ftiObjectRef::sizeByType(ftiBaseType type) {
    switch (type) {
    case ftiTypeCHAR:
    case ftiTypeINT8:
    case ftiTypeUINT8: return 1;
    case ftiTypeINT16:
    case ftiTypeUINT16: return 2;
    case ftiTypeINT32:
    case ftiTypeUINT32:
    case ftiTypeFLOAT32: return 4;
    case ftiTypeFLOAT64:
    case ftiTypeINT64:
    case ftiTypeUINT64: return 8;
    // Pointer-sized in memory.
    case ftiTypeCHAR_PTR:
    case ftiTypeFUNCTION_PTR:
    case ftiTypeVTABLE_PTR:
    case ftiTypePTR:
    case ftiTypeVARRAY: return unsigned(sizeof(void *));
    default: return 0;
    }
}

unsigned ftiObjectRef::sizeByAlignType(unsigned typeWord) {
    switch (typeWord & ftmAtTypeMask) {
    case ftmAtInt8: return 1;
    case ftmAtInt16: return 2;
    case ftmAtInt32:
    case ftmAtFloat32: return 4;
    case ftmAtFloat64:
    case ftmAtInt64: return 8;
    case ftmAtStructPtr:
    case ftmAtFunctionPtr:
    case ftmAtCharPtr: return unsigned(sizeof(void *));
    case ftmAtStruct: return kStructSize;
    case ftmAtEmptyBaseClass: return 0;
    case ftmAtUnion: return kUnionSize;
    default: return kUnknownSize;
    }
}

ftiMemberDesc ftiObjectRef::memberDesc(const char *path) {
    // The type number from the object manager's shape: the same number the
    // object's fvGetTypeN answers, without calling through its virtual
    // table.
    const unsigned type = typeN();
    const ftiMemberInfo *info = type != 0 ? ftiFindMember(type, path, 0) : nullptr;
    if (info == nullptr || info->layout == nullptr) return ftiMemberDesc{nullptr, 0};
    return ftiMemberDesc{info->layout, info->offset};
}

ftiMemberDesc ftiObjectRef::memberDesc(unsigned memberId) {
    const unsigned type = typeN();
    ftmAlignData *align = type != 0 ? ftmMemberAlign(type, memberId) : nullptr;
    return ftiMemberDesc{align, align != nullptr ? align->offset : 0};
}

void *ftiObjectRef::memberAddress(const ftiMemberDesc &desc, unsigned &count,
                                  unsigned expectedSize) {
    if (desc.align == nullptr) return nullptr;
    fvObj *object = **this;
    if (object == nullptr) return nullptr;
    char *address = reinterpret_cast<char *>(object) + desc.offset;
    const uint32_t type = desc.align->type;
    if (type & (ftmAtVArray | ftmAtPromotedVArray)) {
        // A typed read takes the first element: its size must be the
        // element's, or the copy would read past a shorter element.
        if (expectedSize != 0 && varrayElementSize(typeN(), desc.offset) != expectedSize) {
            count = 0;
            refuseBaseType();
            return nullptr;
        }
        void *array = nullptr;
        memcpy(&array, address, sizeof array);
        return varrayHead(array, count);
    }
    if (type & ftmAtArray) {
        count = desc.align->array_size;
        if (expectedSize != 0 && sizeByAlignType(type) != expectedSize) {
            refuseBaseType();
            return nullptr;
        }
        return address;
    }
    count = 0;
    if (expectedSize != 0 && sizeByAlignType(type) != expectedSize) {
        refuseBaseType();
        return nullptr;
    }
    return address;
}

int ftiObjectRef::value(ftiMemberDesc &desc, void *&address) {
    unsigned count = 0;
    return value(desc, address, count);
}

int ftiObjectRef::value(ftiMemberDesc &desc, void *&address, unsigned &count) {
    address = memberAddress(desc, count, 0);
    return address != nullptr ? 1 : 0;
}

int ftiObjectRef::value(const char *path, void *&address) {
    unsigned count = 0;
    return value(path, address, count);
}

int ftiObjectRef::value(const char *path, void *&address, unsigned &count) {
    ftiMemberDesc desc = memberDesc(path);
    return value(desc, address, count);
}

int ftiObjectRef::value(unsigned memberId, void *&address) {
    unsigned count = 0;
    return value(memberId, address, count);
}

int ftiObjectRef::value(unsigned memberId, void *&address, unsigned &count) {
    ftiMemberDesc desc = memberDesc(memberId);
    return value(desc, address, count);
}

int ftiObjectRef::copyValue(const ftiMemberDesc &desc, void *buffer, ftiBaseType type) {
    const unsigned n = sizeByType(type);
    unsigned count = 0;
    void *address = memberAddress(desc, count, n);
    if (address == nullptr) return 0;
    if (n != 0) memcpy(buffer, address, n);
    return 1;
}

int ftiObjectRef::_valueByDesc(ftiMemberDesc &desc, void *buffer, ftiBaseType type) {
    return copyValue(desc, buffer, type);
}

int ftiObjectRef::_valueByName(const char *path, void *buffer, ftiBaseType type) {
    return copyValue(memberDesc(path), buffer, type);
}

int ftiObjectRef::_valueByID(unsigned memberId, void *buffer, ftiBaseType type) {
    return copyValue(memberDesc(memberId), buffer, type);
}
