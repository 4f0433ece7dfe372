/*
 * fim_scan: index scans and the choice of an index.
 *
 * A predicate (the class whose objects are wanted and a list of fields,
 * each naming a member with a value and an operator) is served by the
 * index of a scope whose leading key fields it matches best
 * (fimGetBestIndex). A scan opens that index, turns the predicate into the
 * descriptor's search key, and hands the descriptor to the object
 * manager's index scan (fomIterIndex, objects/fom.h), which keeps it in its
 * record and steps it through the storage manager (fsmNextIObj), one entry
 * at a time (fimSrchNextObj), until fomCloseIterator closes it.
 *
 * Between two steps a scan holds no page: it remembers the leaf, the
 * position and the leaf's update counter, and the current entry converted
 * to local form. When the leaf changed meanwhile (its update counter
 * moved, or the page is gone) the scan finds its place again by the
 * remembered entry's key and identifier (fimRedoSearch) and goes on with
 * the first entry after it, whether or not that entry is still there.
 *
 * Global (database- and federation-scope) indexes hold their trees'
 * container only inside a step, in a micro transaction (fim_open.h). Each
 * object such a scan delivers is read-locked: conditionally inside the
 * step, or, when refused, awaited after the micro transaction ended; the
 * end of the scan (also the first entry past the range) is locked the
 * same way, and running past the last entry takes and releases the
 * end-of-index lock. A lock not granted within the session's lock wait
 * fails the step (0) with the lock server's message. A container-scope
 * index is protected by its container's lock and takes none.
 *
 * In index mode 2, when pages were changed in the transaction, a scan
 * first brings the indexes of its scope up to date (the open containers of
 * the scope and the containers deleted in the transaction).
 *
 * A reader of multiple readers and one writer reads the versions of
 * containers committed when it read them, while the trees of a global
 * index hold every entry at once, also the writer's uncommitted ones and
 * those committed since the reader read. Its scan of a global index is
 * therefore answered from the objects themselves: the objects of the
 * index's class in its scope that satisfy the predicate in the state the
 * reader reads, gathered when the scan starts and delivered in key order
 * (ties by identifier), as the index would deliver them; no lock is taken.
 * It costs a scan of the scope.
 *
 * Results: 2000, 2001, 2002 as each call says; 0 after a signalled
 * failure.
 */
#ifndef FV_INDEX_FIM_SCAN_H
#define FV_INDEX_FIM_SCAN_H

#include <stdint.h>

#include "index/fim_key.h"
#include "index/fim_rec.h"
#include "storage/objects/fsm_key.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A predicate: the class of the objects wanted and its fields (operators
 * fimOp*: the entry's field compared with the value). The values must
 * outlive a scan started with it, except fixed-width values, which the
 * scan copies. */
typedef struct fimPredicate {
    uint32_t classType;
    int count;
    const fimPredField *fields;
} fimPredicate;

/* One usable index met during the choice. */
typedef struct fimCandidate {
    fsmOID index;
    int matched;        /* leading key fields matched (predicate fields counted) */
    uint32_t classType; /* of the index's key description */
} fimCandidate;
typedef struct fimCandidates {
    fimCandidate *items; /* owned; fimFreeCandidates */
    int count;
    int capacity;
} fimCandidates;
void fimFreeCandidates(fimCandidates *candidates);

/* Chooses the index of the scope (a scope handle, fim_reg.h) whose leading
 * key fields the predicate matches best, among the indexes whose class
 * the predicate's class is a kind of: the largest number of matched
 * fields wins, the first met among equals. 2000 with its identifier and
 * its key description's class (a zero identifier and class 0 when no
 * index matches); 0 when the scope has no index (no message) or after a
 * signalled failure. */
int fimGetBestIndex(fomHandle *scope, fsmOID *index, uint32_t *classType,
                    const fimPredicate *predicate);
/* Counts the predicate fields that describe the key description's key
 * fields (same class by the type manager's same-class test, same member
 * path, the same key type code or both string codes 15, 16, 19, 20), key
 * field by key field from the first, stopping at the first key field no
 * predicate field describes or when every predicate field is counted.
 * 2001 with a candidate appended when the count is not 0, 2000 without,
 * 0 after a signalled failure. */
int fimMatchKeys(const fimPredicate *predicate, fomHandle *keyDesc, const fsmOID *index,
                 fimCandidates *candidates);

/* Starts a scan of the index (of the scope) with the predicate (null or
 * empty: every entry): opens the index in mode (1 when 0), builds the
 * search key, brings the scope up to date in index mode 2, and starts the
 * object manager's index scan, which delivers the objects into item
 * (opened in mode when it is not 0; the class filter and the type test as
 * fomIterIndex takes them). The record keeps the index until
 * fomCloseIterator. The scan's first result: 2000 an object delivered,
 * 2001 none; 0 after a signalled failure (the index closed again). */
int fimIterScope(fomHandle *scope, int mode, int closePrevious, fomItHandle *record,
                 fomHandle *item, fsmTypeTest test, uint32_t classFilter, const fsmOID *index,
                 const fimPredicate *predicate);
/* The same over every entry of the index, without bringing anything up to
 * date. */
int fimIterAllScope(fomHandle *scope, int mode, int closePrevious, fomItHandle *record,
                    fomHandle *item, const fsmOID *index);

/* Frees the descriptor's reader's answer (fim_rec.h), if any. */
void fimFreeScanSnapshot(fimIndexDesc *descriptor);

/* Positions on the next entry that satisfies the search key (first: from
 * a search with it). 2000 an entry is current (its leaf pinned), 2001 the
 * entry is past the search key's range (its leaf pinned), 2002 the end of
 * the index (nothing pinned), 0. */
int fimPositionNextObj(fimIndexDesc *descriptor, int first);
/* Finds the remembered (converted) current entry again after its leaf
 * changed, by its key and identifier, and positions so that the next step
 * lands on the first entry after it (the leaf pinned). 2000 or 0. */
int fimRedoSearch(fimIndexDesc *descriptor);

#ifdef __cplusplus
}
#endif

#endif
