/*
 * fci_trans: transactions through the C interface, and the switch that
 * turns off the conversion of objects stored in another layout or class
 * version.
 *
 * The transaction identifier is the caller's 32-bit variable: the start
 * functions write it (the object manager clears it when the transaction
 * ends), the end functions read it. Every function answers 1, or 0 after
 * the object manager's own error; a null identifier pointer is fveAssert
 * at the fatal level and the function does nothing.
 */
#ifndef FV_API_C_FCI_TRANS_H
#define FV_API_C_FCI_TRANS_H

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lock wait fciStartTransOption takes to mean "keep the current
 * setting": -12753, which arrives as the unsigned 0xFFFFCE2F. */
enum { fciKeepLockWait = -12753 };

/* A transaction (fciStartTransMROW: multiple readers and one writer). */
int fciStartTrans(int *transaction);
int fciStartTransMROW(int *transaction);
/* Sets the lock wait as fciSetLockWait does, unless it is fciKeepLockWait;
 * then begins a transaction of the MROW mode (0, or 8 for multiple
 * readers and one writer). */
int fciStartTransOption(int *transaction, int mode, unsigned lockWait);
int fciAbortTrans(int *transaction);
int fciCommitTrans(int *transaction);
/* Commits and keeps the locks; the transaction goes on. */
int fciCommitHoldTrans(int *transaction);
/* Commits and keeps the locks, downgraded to read when downgrade is 1.
 * Context text "fciCommitHoldTrans()". */
int fciCommitDowngradeTrans(int *transaction, int downgrade);
/* Objects of other layouts or class versions are no longer converted
 * when opened. Context text "fciDisableObjectConversion ()". */
int fciDisableObjectConversion(void);

#ifdef __cplusplus
}
#endif

#endif
