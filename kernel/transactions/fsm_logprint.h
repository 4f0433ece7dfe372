/*
 * fsm_logprint: the journal as text on standard output, one entry per
 * record, for administrators and for debugging; and the short header form
 * that recovery's trace prints.
 *
 * Printing a journal switches the session's journal trace on for the rest
 * of the session (recovery then prints its trace). Records are read
 * through the verified reader: a journal of version 21 shows its
 * generation and label check, and each record's check after its header
 * ("check=0x... verified", or "FAILED (computed 0x...)"); version 20 has
 * none. The end of a journal whose last record is cut short is reported
 * as "Incomplete last record ignored", one whose next record fails its
 * check as "Record fails its check: the journal ends there"; a journal
 * that ends cleanly after a record prints nothing more.
 */
#ifndef FV_TRANSACTIONS_FSM_LOGPRINT_H
#define FV_TRANSACTIONS_FSM_LOGPRINT_H

#include "transactions/fsm_logdesc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the journal file host::path, read directly (not through the
 * cache). fsmLogPrint's status, or 0 when the file cannot be opened (4334)
 * or closed. */
int fsmLogDumpFile(const char *journalHost, const char *journalPath);
/* Prints a journal through an open or reopenable descriptor: the label and
 * INFO record, then every record. 4020 at the end of the journal (a record
 * that fails its check included), 4000 for a journal without a whole INFO
 * record, 0 or the failing status otherwise. */
int fsmLogPrint(fsmLogDesc *desc);
/* Reads and prints the next record: 4000, the verified reader's status
 * (4020, fsmLogCheckFails, 0), or 0 for a kind the printer does not know. */
int print_next_log_entry(fsmLogDesc *desc);
/* Prints one decoded record; omCopy 1 prints container records in the
 * reduced form of the object manager's recovery list. 4000, or 0 for an
 * unknown kind. */
int print_log_entry(int kind, const fsmLogRecord *record, int omCopy);
/* The short header form of recovery's trace. */
void fsmShowLog(const fsmLog *header);
/* "Unknown", "Recreated", "Updated", "Original" or "<Bad Src value>". */
const char *log_src_as_string(int src);

#ifdef __cplusplus
}
#endif

#endif
