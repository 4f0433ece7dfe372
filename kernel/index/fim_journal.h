/*
 * fim_journal: the journal records of global index entries and their undo.
 *
 * Pages of database- and federation-scope index trees are written at the
 * end of each micro transaction, so an aborted transaction cannot take
 * their changes back by dropping shadow pages. Every entry inserted into
 * or deleted from such an index is journaled instead (117 insertion, 118
 * deletion: the index identifier and the entry's key bytes) and undone by
 * key, newest first, when the transaction aborts or recovery rolls it
 * back. Indexes whose trees were created in the transaction, catalogs and
 * identifier trees write no such records, nor does a session whose
 * no-journal counter is raised (recovery, the keep-open switch).
 *
 * Key bytes, in the writer's byte order: the value of every key field in
 * its stored length (the field's width, zero-padded; a prefix-form string
 * longer than its field whole with its zero byte), the object's identifier
 * (8 bytes), the object's class type number (u32).
 *
 * Results: 2000, or 0 after a signalled failure.
 */
#ifndef FV_INDEX_FIM_JOURNAL_H
#define FV_INDEX_FIM_JOURNAL_H

#include <stddef.h>
#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes record 117 (deletion 0) or 118 (deletion 1) for the entry the
 * search key describes (its key fields, identifier and class). 2000 also
 * when nothing is to be written. */
int fimWriteIdxLogRec(fimIndexDesc *descriptor, const fimSearchKey *key, int deletion);
/* The key bytes of a search key: the length, and the bytes into out when
 * it is not null. */
size_t fimIdxKeyBytes(const fimIndexDesc *descriptor, const fimSearchKey *key, uint8_t *out);
/* Sets the descriptor's search key (prepared without an object) from key
 * bytes written on a machine of type machType: the values are converted
 * into local form in place when it is another, and the search key points
 * into the bytes, which must stay while it is used. The identifier goes
 * to *oid. 2000, or 0 (2156 for bytes that do not fit the index). */
int fimSrchKeyFromLog(fimIndexDesc *descriptor, size_t length, uint8_t *bytes, int machType,
                      fsmOID *oid);

#ifdef __cplusplus
}
#endif

#endif
