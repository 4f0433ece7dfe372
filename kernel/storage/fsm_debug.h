/*
 * fsm_debug: the storage manager's debugging aids.
 *
 * The write hook counts each write to a database image or to the journal
 * and stops the process at the write chosen for a crash test; it is
 * called right before the write it counts.
 */
#ifndef FV_STORAGE_FSM_DEBUG_H
#define FV_STORAGE_FSM_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counts a write of the kind ("Data", "Journal") and stops the process at
 * the chosen one. */
void fsmWriteHook(const char *kind);

#ifdef __cplusplus
}
#endif

#endif
