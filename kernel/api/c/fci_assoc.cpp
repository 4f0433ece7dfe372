// The C interface's association probe and association iterator: the to-one
// end test that never reports, and walks over an object's association ends.
#include "api/c/fci_assoc.h"

#include <string.h>

#include "api/fpi_err.h"
#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

enum : uint8_t { kShortReferences = 2 };

const char kUnit[] = "fciAssoc";

bool sameAssociation(const ftmAssocShape *a, const ftmAssocShape *b) {
    return a == b || (a != nullptr && ((a->number ^ b->number) & fomAssocMatchMask) == 0);
}

/* The local offset of the object's field that holds the inline end: the
 * member of the object's own class, else the field record the schema
 * gave the association. */
bool inlineOffset(const fomOCB *ocb, const ftmAssocShape *shape, uint32_t *offset) {
    if (const ftmEntry *cls = fomOCBShape(ocb)) {
        for (uint32_t k = 0; k < cls->shape.num_inlines; ++k) {
            if (sameAssociation(cls->shape.inline_assocs[k].assoc, shape)) {
                *offset = cls->shape.inline_assocs[k].offset;
                return true;
            }
        }
    }
    if (shape->inlineField == nullptr) return false;
    *offset = shape->inlineField->offset;
    return true;
}

bool nonZero(const uint8_t *at, size_t size) {
    for (size_t k = 0; k < size; ++k)
        if (at[k] != 0) return true;
    return false;
}

}  // namespace

extern "C" int fciIsToOneAssocExist(const fomHandle *source, uint32_t word, ftmAssocShape *shape) {
    fpiNullHandlerScope quiet;
    if (source == nullptr || source->kind != 0 || source->ocb == nullptr || source->data == nullptr)
        return 0;
    if (shape == nullptr) shape = ftmFindAssocShape(word);
    if (shape == nullptr) return 0;
    if (shape->inline_mode != 0) {
        uint32_t offset = 0;
        if (!inlineOffset(source->ocb, shape, &offset)) return 0;
        const size_t width = shape->inline_mode == kShortReferences ? size_t(fomInlineShortSize)
                                                                    : size_t(fomInlineLongSize);
        return nonZero(static_cast<const uint8_t *>(source->data) + offset, width) ? 1 : 0;
    }
    return fomDAOne(fomVcbN(source->ocb, 0), word, fomDAOneTest) == 1 ? 1 : 0;
}

extern "C" int fciGetAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode) {
    fciSetContext("fciGetAssoc()");
    if (source == nullptr) return fciAssertPointer("source != 0", __LINE__, kUnit);
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(source)) return fciRefuse(fpieHandleNotValid, source);
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, "get");
    const bool openedHere = source->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(source, fomOpenRead, fciOM()) != fomSuccess)
        return fciRefuse(fpieGetAssoc, source);
    *out = fcivNullHandle;
    int result = 1;
    if (shape->inline_mode != 0) {
        uint32_t offset = 0;
        if (inlineOffset(source->ocb, shape, &offset)) {
            const uint8_t *at = static_cast<const uint8_t *>(source->data) + offset;
            fsmOID target{};
            if (shape->inline_mode == kShortReferences) {
                const fsmOID owner = fomOCBOid(source->ocb);
                target.db = owner.db;
                target.oc = owner.oc;
                memcpy(&target.page, at, 2);
                memcpy(&target.slot, at + 2, 2);
                if (target.page == 0 && target.slot == 0) target = fsmOID{};
            } else {
                memcpy(&target, at, sizeof target);
            }
            if (nonZero(reinterpret_cast<const uint8_t *>(&target), sizeof target)) {
                out->kind = fomHandleClosed;
                out->oid = target;
            }
        }
    } else {
        fomItHandle walk{};
        if (fomIterVia(fomVcbN(source->ocb, 0), word, 0, 1, &walk, out, fciOM()) == fomFailure)
            result = 0;
        if (walk.status != fomSuccess) *out = fcivNullHandle;
        fomCloseIterator(&walk);
    }
    if (result == 1 && mode != 0 && !fciIsNullHandle(out) &&
        fomOpenObj1(out, static_cast<uint8_t>(mode), 0, fciOM()) != fomSuccess) {
        *out = fcivNullHandle;
        result = 0;
    }
    if (openedHere) fomCloseObj(source, 0, fciOM());
    fciSetContext(nullptr);
    return result;
}

/* ---- The association iterator ------------------------------------------------------------- */

namespace {

void endRecord(fciIterator *iterator) {
    iterator->state = fomItHandle();
    iterator->state.status = fomEnd;
    iterator->handle = fcivNullHandle;
}

/* Starts the object manager's walk over the source's end: its inline
 * to-many member (the iterator becomes kind 12) or its default
 * association array. */
fomResult startWalk(fomHandle *source, uint32_t word, const ftmAssocShape *shape, fvMode mode,
                    fciIterator *iterator) {
    const uint8_t openMode = static_cast<uint8_t>(mode);
    if (shape->inline_mode == 0)
        return fomIterVia(fomVcbN(source->ocb, 0), word, openMode, 1, &iterator->state,
                          &iterator->handle, fciOM());
    iterator->kind = fciItrInlineAssoc;
    uint32_t offset = 0;
    if (!inlineOffset(source->ocb, shape, &offset)) return fomFailure;
    fomVCB *array = nullptr;
    memcpy(&array, static_cast<const uint8_t *>(source->data) + offset, sizeof array);
    const uint32_t longLinks = shape->inline_mode == kShortReferences ? 0 : 1;
    return fomIIterVia(array, longLinks, openMode, 1, &iterator->state, &iterator->handle);
}

}  // namespace

extern "C" {

int fciAssocItrInit(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciAssocItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (source == nullptr) return fciAssertPointer("source != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(source)) return fciRefuse(fpieHandleNotValid, source);
    iterator->kind = fciItrAssoc;
    iterator->firstDelivered = 0;
    return fciAssocItrInit2(source, word, mode, iterator, &fpieAssocItrInit);
}

int fciAssocItrInit2(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator,
                     const fvError *record) {
    endRecord(iterator);
    iterator->firstDelivered = 0;
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, "initialize the iterator for");
    const bool openedHere = source->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(source, fomOpenRead, fciOM()) != fomSuccess)
        return fciRefuse(fpieGetAssoc, source);
    const fomResult started = startWalk(source, word, shape, mode, iterator);
    if (started == fomSuccess && iterator->state.status == fomSuccess) return 1;
    /* Nothing is held beyond the start: the source goes back as it came. */
    if (openedHere) fomCloseObj(source, 0, fciOM());
    if (started != fomFailure) {
        iterator->handle = fcivNullHandle;
        return 1;
    }
    endRecord(iterator);
    return fciRefuse(*record, source);
}

int fciAssocItrNext2(fciIterator *iterator) {
    if (iterator->state.status != fomSuccess) return 0;
    if (!iterator->firstDelivered) {
        iterator->firstDelivered = 1;
        return 1;
    }
    const fomResult stepped = iterator->kind == fciItrInlineAssoc
                                  ? fomINextVia(&iterator->state, &iterator->handle)
                                  : fomNextVia(&iterator->state, &iterator->handle);
    if (stepped == fomSuccess && iterator->state.status == fomSuccess) return 1;
    endRecord(iterator);
    return 0;
}

int fciAssocItrNext(fciIterator *iterator) {
    fciSetContext("fciAssocItrNext()");
    int result;
    if (iterator == nullptr) result = fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    else if (iterator->kind == fciItrAssoc || iterator->kind == fciItrInlineAssoc)
        result = fciAssocItrNext2(iterator);
    else {
        /* The handler's answer does not make a step of another walk. */
        fciRefuse(fpieAssocItrMode, nullptr);
        result = 0;
    }
    fciSetContext(nullptr);
    return result;
}

}  // extern "C"
