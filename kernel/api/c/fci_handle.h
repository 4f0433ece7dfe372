/*
 * fci_handle: building and reading handles and identifiers through the C
 * interface.
 *
 * An identifier is read off a handle without opening anything: from the
 * control block of an open handle (the home identifier of the object's
 * slot, also for an object whose body moved), from the handle's own
 * identifier otherwise. The getters store no error-context text.
 */
#ifndef FV_API_C_FCI_HANDLE_H
#define FV_API_C_FCI_HANDLE_H

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds 1 to 4 (and any other but 0): the handle's identifier as it is;
 * kind 0 with a control block: the object's identifier; otherwise, and
 * for a null pointer, fcivNullId. */
fvId fciGetObjId(const fomHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
