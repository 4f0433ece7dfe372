// Association entries of test classes, entered the way a schema load
// enters them: one entry per end word, and the two ends of a pair made
// each other's inverse.
#ifndef FV_TESTS_API_ASSOC_SHAPES_H
#define FV_TESTS_API_ASSOC_SHAPES_H

#include <stdint.h>

#include "api/fpi_assoc.h"
#include "types/ftm.h"

inline ftmAssocShape *assocShape(uint32_t word, uint8_t inlineMode, bool toMany) {
    ftmAssocShape *a = ftmAddAssocEntry(word);
    a->inline_mode = inlineMode;
    a->to_many = toMany;
    a->is_bidirectional = fpiAssocIsBidirectional(word);
    return a;
}

inline void pairAssocShapes(ftmAssocShape *x, ftmAssocShape *y) {
    x->inverse = y;
    y->inverse = x;
}

#endif
