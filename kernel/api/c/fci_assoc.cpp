#include "api/c/fci_assoc.h"

#include <string.h>

#include "api/fpi_err.h"
#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objects/fom_ocb.h"
#include "schema/ftm.h"

namespace {

enum : uint8_t { kShortReferences = 2 };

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
