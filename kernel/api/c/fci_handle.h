/*
 * fci_handle: building, reading, comparing and printing handles and
 * identifiers through the C interface.
 *
 * An identifier is read off a handle without opening anything: from the
 * control block of an open handle (the home identifier of the object's
 * slot, also for an object whose body moved), from the handle's own
 * identifier otherwise. The getters, the setters and the printers store
 * no error-context text.
 */
#ifndef FV_API_C_FCI_HANDLE_H
#define FV_API_C_FCI_HANDLE_H

#include <stdio.h>

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds 1 to 4 (and any other but 0): the handle's identifier as it is;
 * kind 0 with a control block: the object's identifier; otherwise, and
 * for a null pointer, fcivNullId. */
fvId fciGetObjId(const fomHandle *handle);
/* Kind 1: its page and slot; kind 0 with a control block: the object's;
 * otherwise fcivNullShortId. */
fvShortId fciGetObjShortId(const fomHandle *handle);

/* The handle becomes a federation, database or partition handle of the
 * number (its low 16 bits), every other field zero; returns the handle.
 * An open handle's reference is not given back: close it first. */
fomHandle *fciSetHandleByFDID(fomHandle *handle, unsigned number);
fomHandle *fciSetHandleByDBID(fomHandle *handle, unsigned number);
fomHandle *fciSetHandleByAPID(fomHandle *handle, unsigned number);
/* The handle becomes kind 1 of the given page and slot in the database and
 * container it names now: its identifier's (kinds 1 to 4; a database
 * handle n gives #n-0-page-slot), or an open object's (read from its
 * control block; no control block gives 0 and 0). Returns the handle. */
fomHandle *fciSetHandleByShortId(fomHandle *handle, fvShortId id);
/* The handle becomes kind 0 of the active object (its data, and the
 * control block its header word leads to); a null object or header word
 * gives the null handle. No open reference is taken. Returns the handle. */
fomHandle *fciSetHandleByPtr(fomHandle *handle, const void *object);

/* The number of a federation (kind 2), partition (kind 4) or database
 * (kind 3, or the database of a kind-1 handle). A handle of another kind
 * is refused with 23, 303 or 39 (level 2, the handle given) and gives 0.
 * No context text is stored. */
unsigned fciGetFDID(const fomHandle *handle);
unsigned fciGetAPID(const fomHandle *handle);
unsigned fciGetDBID(const fomHandle *handle);

/* 1 when fciGetObjId of both handles agree in all four numbers. */
int fciIsHandleEqual(const fomHandle *a, const fomHandle *b);
/* 1 when the address lies in the session's page buffers or copy space;
 * 0 for null, and always 0 until a federation was created, replaced or
 * opened through the interface in this session. */
int fciIsStorePers(const void *address);

/* ---- Printing --------------------------------------------------------------------------
 * A null stream is standard output. Addresses are printed whole
 * ("0x%lx"). */

/* One line by the handle's kind, through the message catalog (numbers 13
 * to 20 and 40, so that a catalog may replace the texts). */
void fciPrintHandle(const fomHandle *handle, FILE *stream);
/* An open handle: its addresses, the line of fciPrintHandle, then its type
 * number, open count, number of varrays and stored size; any other
 * handle: fciPrintHandle. */
void fciPrintHandle2(const fomHandle *handle, FILE *stream);
/* The identifier line of the handle, without the catalog. */
void fciPrintObjId(const fomHandle *handle, FILE *stream);
/* The handles of the handle list behind head (null: the current
 * session's), to standard output: with detail 1 each entry's address,
 * with detail 2 also fciPrintHandle2, for the first count entries (all
 * when count is 0); then the number of all entries. */
void fciPrintHList(const void *head, unsigned detail, unsigned count);
/* The dereference guards behind head (null: the current session's), to
 * standard output: each guard's address and object, the object printed
 * by fciPrintHandle2; then their number. */
void fciPrintDList(const void *head);
/* The control blocks of the objects in the session's cache, to standard
 * output, with their counts: with detail, each buffer and each open
 * object (by fciPrintHandle for detail 1 and for the kernel's own classes
 * (type number up to 1000), else by fciPrintHandle2). Nothing until a
 * federation was opened through the interface. */
void fciPrintObjList(unsigned detail);

#ifdef __cplusplus
}
#endif

#endif
