/*
 * fim_open: opening user indexes by their index objects, the micro
 * transactions of global indexes and their next-key locks.
 *
 * A user index is opened by its index object (an open or identifier
 * handle): the main tree and, when asked, the identifier tree as its
 * companion (fimOpenBT, fim_session.h, with the shapes read from the index
 * object). The trees' container of a container-scope index is opened
 * through the object manager in the open's mode and stays open until the
 * transaction ends. The trees of a global index (database scope 3,
 * federation scope 2) live in a container of their own that is held only
 * while an index operation runs: the micro transaction opens it
 * (fimStartMicroTxn) and its end forces it closed (fimEndMicroTxn), which
 * writes the trees' changed pages at once, so other transactions see them.
 * The index manager never waits for a lock inside a micro transaction.
 *
 * A unique global index is kept consistent by object locks instead: an
 * inserter that finds an equal key takes a read lock on that entry's
 * object (fimLockEqualKeyObj), and before inserting it takes and at once
 * releases an update lock on the object of the next entry, or on the end
 * of the index (fimInstantLockNextObj). The end-of-index lock is the object
 * manager's (resource: federated-database number + 0x7FFF, and the index
 * identifier's database and container).
 *
 * Trees created in this transaction (control-block flag 0x02), catalogs and
 * identifier trees take no such locks; neither does a session whose
 * keep-open switch is on (fvKeepGlobalIndicesOpen), which also keeps the
 * containers open between operations.
 *
 * Results: 2000, 2002 as each call says; 0 after a signalled failure.
 */
#ifndef FV_INDEX_FIM_OPEN_H
#define FV_INDEX_FIM_OPEN_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Offset of the end-of-index lock's resource id above the federated
 * database's number. */
enum { fimEOFResourceBase = 0x7FFF };

/* Opens the index of the index object: the main tree and, with oidTree,
 * the identifier tree (the main descriptor's oidDesc, closed with it).
 * A handle that names neither an object nor an identifier signals 2152.
 * 2000 or 0. */
int fimOpenIndex(fomHandle *index, int mode, fimIndexDesc **out, int oidTree);
/* Opens the trees' container of a descriptor fimOpenBT found without one:
 * a container-scope index's through the object manager in the open mode,
 * a global index's main tree through its micro transaction. Catalogs and
 * descriptors that have their container need nothing. 2000 or 0. */
int fimOpenTreeContainer(fimIndexDesc *descriptor, int mode);

/* 1 for a database- or federation-scope index. */
int fimIsGlobalIndex(const fimIndexDesc *descriptor);
/* 1 when the index takes object locks for its keys: a unique global user
 * index whose trees were not created in this transaction, outside undo and
 * recovery (the no-journal counter is 0). */
int fimTakesKeyLocks(const fimIndexDesc *descriptor);

/* Opens the trees' container of a global index (read for the open modes 1
 * and 4, update otherwise) with the lock wait unlimited for the call;
 * 2114 without an object-manager transaction. Trees created in this
 * transaction need none; with the keep-open switch a container already
 * open in that mode is kept. The descriptor keeps the container's record.
 * 2000 or 0. */
int fimStartMicroTxn(fimIndexDesc *descriptor);
/* Forces the trees' container closed (unless kept open, or created in this
 * transaction) and forgets its record. 2000, or 0 when the close failed. */
int fimEndMicroTxn(fimIndexDesc *descriptor);

/* After fimNewIObj found an equal key in a unique index (the leaf and its
 * parent pinned, the entry current): 2001, both pages unpinned. For a
 * global index the entry's object is read-locked first; when another
 * transaction holds it, the micro transaction ends, the lock is awaited
 * and the micro transaction begins again; the tree is then searched again
 * and 2002 tells the caller that the equal key has gone (the search has
 * positioned the descriptor for the insertion, the leaf and its parent
 * pinned). 0 after a failure. */
int fimLockEqualKeyObj(fimIndexDesc *descriptor);

/* Locks (update) the object of the next entry from the current position,
 * or the end of the index; a lock that must be awaited is awaited outside
 * the micro transaction and the tree is searched again with the search key
 * (the leaf pinned again; an identifier tree's leaf that was pinned too).
 * fromNext: step to the next entry first. 2000 with *oid the object
 * locked, 2002 the end of the index locked, 0. Nothing (2000) for an index
 * that is not unique or while the no-next-key-lock switch is on. */
int fimLockNextObj(fimIndexDesc *descriptor, fsmOID *oid, int fromNext);
/* The next-key lock taken and released at once, before an insertion (the
 * insertion's leaf pinned, its parent not; pinned again at the insertion's
 * position on return); 2000 at once for indexes that take no key locks.
 * 2001 when the search after an awaited lock met an equal key, which
 * another transaction inserted meanwhile (its leaf unpinned). 2000 or 0. */
int fimInstantLockNextObj(fimIndexDesc *descriptor);

/* Before the located entry of the object (fimLocateObject: both leaves
 * pinned) leaves a unique global index: locks the next entry's object for
 * read, or the end of the index for update, until the transaction ends, so
 * that a transaction inserting an equal key meanwhile (whose next-key lock
 * is an update lock on the same next key) waits for this one's outcome and
 * finds the key again when this one aborts. A lock that must be awaited
 * is awaited outside the micro transaction; the entry is then located
 * again. Nothing for indexes that take no key locks (also during recovery
 * and undo) and while the no-next-key-lock switch is on. 2000 (the entry
 * located again), or 0 (a refusal signalled, nothing pinned). */
int fimLockDeletedKeysNext(fimIndexDesc *descriptor, const fsmOID *oid);

/* The index manager's part of a commit, run by the object manager before
 * the storage manager's commit: unless the keep-open switch is on, the
 * trees' containers of global indexes created in this transaction (which
 * their micro transactions left open) are forced closed, so that the
 * commit finds no index container open. Before that, the upkeep of the
 * updated and deleted containers (fimCommitUpkeep, fim_upkeep.h). 2000, or
 * 0 when the upkeep or a close failed. */
int fimCommitIndexes(void);

/* The journal records of a global index's entries (fim_journal.h): the
 * insertion of the entry just built from the search key, the deletion of
 * the current entry. Only for global indexes whose trees were not created
 * in this transaction (never for catalogs or identifier trees) and while
 * the no-journal counter is 0; 2000 also when nothing is written, 0 when
 * the record cannot be written. */
int fimWriteInsLogRec(fimIndexDesc *descriptor);
int fimWriteDelLogRec(fimIndexDesc *descriptor);
/* The journal records of a global index's creation (115: the index
 * object's identifier) and deletion (116: its identifier, scope kind,
 * trees' container, both roots and its key description's identifier),
 * written by the object manager before it creates or deletes the index
 * (the index object open or by identifier). An index without a key
 * description fails the deletion's record (2156). 2000 or 0. */
int fimWriteNewIdxLog(fomHandle *index);
int fimWriteDelIdxLog(fomHandle *index);

/* The end-of-index lock: update (flmC) when the control block's open mode
 * is 5, else read (flmR); and its release. 2000. */
int fimLockIndexEOF(fimIndexDesc *descriptor);
int fimUnlockIndexEOF(fimIndexDesc *descriptor);
/* The same on an index identifier: kind 2 update, else read. */
int fimP(const fsmOID *indexId, int kind);
int fimV(const fsmOID *indexId);

#ifdef __cplusplus
}
#endif

#endif
