/*
 * fom_tran: the object manager's transactions, their abort-time undo of
 * catalog changes, the recovery of dead transactions and the end-of-process
 * clean-up.
 *
 * Beginning only marks the session (transaction id -1); the storage
 * transaction starts when the federated database is first reached
 * (fomGetFDID), so a transaction that touches nothing commits without any
 * storage work. Commit, commit-and-hold, prepare and abort run their
 * storage-manager steps with every signal blocked. Abort runs the storage
 * manager's physical undo and then fomFinishAbort, which undoes the
 * transaction's logical records (catalog changes) one handler per record
 * kind. Every end of a transaction empties the FD table and the open-DB
 * table and clears the caller's transaction-id variable.
 *
 * Module split: fom_tran.cpp (transactions), fom_undo.cpp (the undo
 * handlers), fom_recover.cpp (recovery of dead transactions, the journal
 * manager's recovery driver) and fom_cleanup.cpp (process end).
 */
#ifndef FV_OBJECTS_FOM_TRAN_H
#define FV_OBJECTS_FOM_TRAN_H

#include <stdint.h>

#include "objects/fom_err.h"
#include "transactions/fjm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmRecoverLists fsmRecoverLists;

/* MROW types at the interface. */
enum { fomMrowNone = 0, fomMrowFD = 2, fomMrowType = 8 };

/* The variable the session clears when the caller gave none. */
extern int32_t fomDummyTransId;

/* ---- Transactions ----------------------------------------------------------------------- */

/* Marks the session (id -1); 2104 for a nested begin. */
fomResult fomBeginTran(int32_t *id, int mrowType, int indexMode);
/* The same; the caller's variable is cleared when the transaction ends. */
fomResult fomBeginTranWithFeedback(int32_t *id, int mrowType, int indexMode);
/* Starts the storage transaction of a lazily begun one. */
fomResult fomBeginTranI(int32_t *id, uint8_t openMode);
int fomIsTransActive(void);
int32_t fomGetTransId(void);
int fomGetTransMROWMode(void);
/* The mode in which the current transaction opened the federation: 0 none
 * (no transaction, or begun without reaching storage yet), 1 read, 2
 * update. Callers that end and restart the transaction reopen the
 * federation in it. */
uint8_t fomGetTransOpenMode(void);
/* The locking switch: 1 while locks are requested from the lock server, 0
 * after fvNoLock (and without a session). */
uint32_t fomIsLocking(void);
int fomConvertMode(int lockMode);
/* hold: 0 commit, 1 commit-and-hold, 2 commit-and-hold with downgrade. A
 * commit that fails and leaves the transaction open leaves the caller's
 * variable set. */
fomResult fomCommitTran(uint32_t id, uint8_t hold);
fomResult fomCommitH(uint32_t id, uint8_t hold);
fomResult fomPrepareTran(uint32_t id, void *xaData);
fomResult fomCommitPreparedTran(uint32_t id);
fomResult fomAbortPreparedTran(uint32_t id);
fomResult fomAbortTran(uint32_t id);
/* fomAbortTranSystem: fom.h (the storage manager calls it). */
/* The layer above's part of an abort: called in the aborting session at
 * the start of every abort of a started transaction, before its undo frees
 * anything (control blocks, page buffers, container records), with the
 * address of the caller's transaction-id variable (null when the caller
 * gave none) and 1 for an abort the kernel started on its own
 * (fomAbortTranSystem), 0 for the caller's. Process-wide; null removes it.
 * The layer above registers it, since the object manager may not call up
 * otherwise: its handles into the transaction must be emptied while what
 * they point at still exists, wherever the abort came from. */
typedef void (*fomAbortNotice)(int32_t *caller, int systemAbort);
void fomSetAbortNotice(fomAbortNotice notice);
/* Drops a prepared transaction without undo; 2002 when not prepared.
 * The journal stays and the session's journal name moves on. */
fomResult fomAbandonTran(void);
/* The journal name after the one given ("x3.JNL" gives "x3a.JNL"): the
 * character before the last '.' steps through 'a' to 'z', carrying to
 * the left, and a character below 'a' gets an 'a' after it. 1, or 0 when
 * the name does not fit size. */
int fomNextJournalName(char *path, size_t size);
void fomClearDBAndLFDTabs(void);

/* ---- Undo of catalog changes --------------------------------------------------------------- */

/* Undoes the lists' logical records, then finishes the index and storage
 * aborts; 2000 or 0 (2660 for a record kind without a handler). */
fomResult fomFinishAbort(fsmRecoverLists *lists);
/* 1 while an undo runs and db was added by the undone transaction. */
int fomIsDBOnAddDBList(uint16_t db);

/* ---- Recovery --------------------------------------------------------------------------------- */

/* The journal manager's recovery driver (fjmSetRecoveryDriver): rolls
 * back every entry; callback(id, 1 or 2) per entry rolled back, (id, 0)
 * for the one that failed, after which the walk stops. */
int fomRecoverManyLogs(fomRecoverEntry *list, fjmReportFunc callback);
fomResult fomRecoverLog(uint32_t id, const char *journalHost, const char *journalPath);
/* Rolls back the local host's dead transactions of the FD of the boot
 * file, then begins a new transaction: 2000 or 0. resolve (may be null)
 * decides each prepared transaction from its prepare data; report (may be
 * null) is told the outcome per transaction. */
fomResult fomRecoverLocal(const char *host, const char *bootPath, fjmResolveFunc resolve,
                          fjmReportFunc report);
fomResult fomGetLogInfo(const char *host, const char *path, fsmLogInfo *info);

#ifdef __cplusplus
}
#endif

#endif
