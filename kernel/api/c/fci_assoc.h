/*
 * fci_assoc: the C interface's association probes.
 *
 * fciIsToOneAssocExist answers whether an open object's to-one end holds a
 * link, with the session's errors suppressed: it is the test of the "at
 * most one link" rule that both interfaces run on the other end of a link
 * before they add one, and a probe must never report.
 *
 * Where the end lives follows the association's shape in the type
 * manager: an inline end is the identifier field of the object (8 bytes
 * for long references, 4 for short ones), found through the object's
 * class (its inline members) or else through the shape's own field
 * record; any other end is the object's default association array.
 */
#ifndef FV_API_C_FCI_ASSOC_H
#define FV_API_C_FCI_ASSOC_H

#include <stdint.h>

#include "objects/fom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmAssocShape ftmAssocShape;

/* 1 when the open object of source has a link under the association word
 * (matched on bits 0 to 29): an inline end whose field is not zero, or an
 * entry of the default association array. 0 otherwise, also when source
 * is not open, when no shape is known for the word (shape null: looked up
 * by the word), or when the inline field cannot be found. Signals
 * nothing. */
int fciIsToOneAssocExist(const fomHandle *source, uint32_t word, ftmAssocShape *shape);

#ifdef __cplusplus
}
#endif

#endif
