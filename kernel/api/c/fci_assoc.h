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

#include "api/c/fci_conv.h"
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

/* The target of a to-one end of the source (906 invalid source, 107 "get"
 * for a word without shape, 106 when a kind-1 source cannot be opened for
 * read; it is closed again afterwards): out is made null, then gets an
 * inline end's non-zero identifier (a short one in the source's database
 * and container) or the first target of the default association array,
 * opened in the mode unless it is 0. 1, or 0 when the open or the walk
 * failed. */
int fciGetAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode);

/* Starts an iteration over the targets of the association word of the
 * source (906 for an invalid source; the iterator is then left as it
 * was): kind 1, then fciAssocItrInit2 with 111. 1 when the walk started,
 * positioned on the first target or already at its end; otherwise the
 * refusal's result. A null iterator or source pointer: fveAssert
 * ("pIterator != 0", "source != 0"). */
int fciAssocItrInit(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator);
/* 1 when a target is in the iterator's handle: the first call after the
 * start reports the target the start delivered, each later call steps.
 * 0 at the end (the handle then null, the status 2001). An iterator of
 * another kind than 1 or 12 is refused with 153 and 0. The error-context
 * text is cleared on the way out. */
int fciAssocItrNext(fciIterator *iterator);

/* The start shared with the name and version iterators, which set their
 * own kind first (it becomes 12 when the association is inline). The
 * record is reset to the end before anything is checked: 107 ("initialize
 * the iterator for") when the word has no shape, 106 when a kind-1 source
 * cannot be opened for read, and record (signalled with the source) when
 * the object manager cannot start the walk. 1, or the refusal's result. */
int fciAssocItrInit2(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator,
                     const fvError *record);
/* The step shared with those iterators: as fciAssocItrNext without the
 * kind check. */
int fciAssocItrNext2(fciIterator *iterator);

/* ---- Changing, finding and testing links ----
 *
 * The end named by the word is chosen by its shape: an inline to-one
 * field, an inline to-many array or the default association array. A word
 * whose end field is 3 (one-way) goes to the one-way forms below. The
 * changing functions check the source (906), end at once with 1 for a
 * null target, check the target (906), then the shape (107 with what
 * could not be done) and open a kind-1 source for update for the call
 * (102 for add and set, 105 for subtract and delete), closing it again on
 * every path. A refusal changes neither object. 1 or 0. */

/* Adds a link. When the other end holds at most one link (bit 29), the
 * target (a kind-1 one opened for update for the test, 102) must have
 * none yet, else 101 with the target. A short inline to-one end takes only
 * targets of the source's container (108). */
int fciAddAssoc(fomHandle *source, uint32_t word, fomHandle *target);
/* As add, on an end that holds no link yet (101 with the source); a
 * one-way end is replaced instead. */
int fciSetAssoc(fomHandle *source, uint32_t word, fomHandle *target);
/* Removes one link to the target (count of them; 0 all), with its inverse. */
int fciSubAssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSubAssocAll(fomHandle *source, uint32_t word, fomHandle *target, unsigned count);
/* Removes every link of the end, with the inverses. */
int fciDelAssoc(fomHandle *source, uint32_t word);
/* As fciGetAssoc with every error suppressed: 1 when a target was found
 * (and opened in the mode unless 0), else 0 with out null. */
int fciFindAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode);
/* 1 when the end holds a link to target, or any link when target is null
 * or the null handle. An invalid source signals 906; an unknown word or a
 * source that cannot be read gives 0 silently. */
int fciIsAssocExist(fomHandle *source, uint32_t word, fomHandle *target);
/* The object manager's relation code of an end (odd to-one, even
 * to-many): 1 to 4 bidirectional with long links (the other end one, one;
 * many, one; one, many; many, many), 5 and 6 one-way, and 6 more for short
 * links. *isLong (may be null) becomes 1 for long links. */
int fciGetInlineRelation(struct ftmAssocShape *shape, unsigned char *isLong);

/* One-way forms, used by the functions above once source and target are
 * checked: the target's identifier is stored, no inverse is kept. Set
 * removes the end's links first; fciDelIUssoc given a shape works on the
 * open source as it is, else looks the shape up (107) and opens it (105). */
int fciAddUssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSetUssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSubUssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSubUssocAll(fomHandle *source, uint32_t word, fomHandle *target, unsigned count);
int fciDelIUssoc(fomHandle *source, uint32_t word, struct ftmAssocShape *shape);

#ifdef __cplusplus
}
#endif

#endif
