/*
 * fci_varray: variable-size arrays through the C interface.
 *
 * The functions take the value of an array member: a varray control block
 * (fomVCB, first byte never 0) for the array of a persistent object, or a
 * heap block (first byte 0: two 32-bit words, the second the count, then
 * the elements) for a transient one. An open stored array's bytes are its
 * 32-bit count and the elements from byte 4 (elements of at most 4 bytes)
 * or 8; a heap block's elements always start at byte 8.
 *
 * Reading never opens the owning object for update; a stored array not
 * yet opened is opened (read from its slot and converted) on first use.
 *
 * Refusals: fveAssert ("header != 0", unit "fciVarray") for a null array
 * where an element is asked for; 91 for an array without elements and 92
 * for an index past the last element, both at level 2 with the index.
 */
#ifndef FV_API_C_FCI_VARRAY_H
#define FV_API_C_FCI_VARRAY_H

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks that index names an element of the array and returns the start
 * of its element storage (element 0, not element index), or null after a
 * refusal or a failed open. elementSize chooses the stored array's header
 * (4 bytes up to 4-byte elements, else 8). No error-context text. */
void *fciGetVar(void *array, unsigned index, unsigned elementSize);
/* The number of elements: 0 for a null array, a stored array that does
 * not exist or one that cannot be opened (the open's error signalled). */
unsigned fciGetVArraySize(void *array);

/* Makes the array hold count new elements of elementSize bytes (the type
 * manager's element sizes when it knows them), opening the owner for
 * update first; an array that exists is deleted first. The start of the
 * element storage, or null for count 0 (nothing changes) and after a
 * failure. No error-context text. */
void *fciNewVar(void *array, unsigned count, unsigned elementSize);

/* Opens a stored array that exists but is not yet opened (1 at once for
 * an open or transient one); 0 when it does not exist or cannot be read. */
int fciOpenVar(void *array);
/* Makes the array hold count elements, keeping the first ones: the same
 * count changes nothing and does not open the owner for update; 0
 * deletes the array; an array that does not exist is created. The
 * element storage, or null (count 0, a transient array, a failure). */
void *fciResizeVar(void *array, unsigned count, unsigned elementSize);
/* Opens the array's owner for update unless it already is (93 when it
 * cannot be): 1, or the handler's result. 1 for a transient array. */
int fciUpdateVArray(void *array);
/* Deletes the stored array after opening its owner for update; 1, or 0
 * (also for a transient array, which is not the kernel's to delete). */
int fciDeleteVArray(void *array);

#ifdef __cplusplus
}
#endif

#endif
