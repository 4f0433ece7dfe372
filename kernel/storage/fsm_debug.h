/*
 * fsm_debug: the storage manager's debugging aids.
 */
#ifndef FV_STORAGE_FSM_DEBUG_H
#define FV_STORAGE_FSM_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counts a write to the images or the journal, named by its kind, and
 * stops the process at the chosen one. */
void fsmWriteHook(const char *kind);

#ifdef __cplusplus
}
#endif

#endif
