/*
 * fvc.h: the C interface of the kernel, its one public header.
 *
 * Compiles as C99 and as C++. Everything a C program needs to start the
 * kernel, open federations, partitions and databases, run transactions
 * and work with handles is declared here; nothing else need be included.
 */
#ifndef FV_FVC_H
#define FV_FVC_H

#include <stdint.h>
#include <stdio.h>

/* ---- Types, handles and null values ------------------------------------------------------ */

/*
 * Identifiers (fvId: database, container, page, slot; fvShortId: page and
 * slot) are passed by value; open modes (fvMode) are 0 no open, 1 read, 2
 * update. An object handle (fomHandle) is a kind byte, then either an open
 * object (kind 0: its data and its control block) or an identifier (kind
 * 1 an object, 2 a federation, 3 a database, 4 a partition; kinds 2 to 4
 * hold their number in the identifier's db field and zeros elsewhere). A
 * handle is the caller's and is passed by address; C programs read it
 * through the functions below rather than its fields.
 *
 * A C++ unit sees the kernel's own definitions of these types (so it may
 * also include the C++ interface); a C unit sees plain structs of the
 * same layout.
 */
#ifdef __cplusplus
#include "api/fpi_handle.h"
#include "objects/fom.h"
#else
#ifndef FV_C_ID_TWINS
#define FV_C_ID_TWINS
typedef struct fvId {
    uint16_t db;
    uint16_t oc;
    uint16_t page;
    uint16_t slot;
} fvId;
typedef struct fvShortId {
    uint16_t page;
    uint16_t slot;
} fvShortId;
typedef unsigned fvMode;
enum { fvcNoOpen = 0, fvcRead = 1, fvcUpdate = 2 };
#endif
#ifndef FV_OBJECTS_FOM_H
/* The object manager's handle. The anonymous members are C11 (and a GNU
 * extension to C99, marked as such so that pedantic C99 builds accept
 * them): they give C the member names C++ code uses. */
#if defined(__GNUC__)
#define FV_FVC_EXTENSION __extension__
#else
#define FV_FVC_EXTENSION
#endif
typedef struct fomHandle {
    uint8_t kind;
    FV_FVC_EXTENSION union {
        FV_FVC_EXTENSION struct {
            void *data;
            struct fomOCB *ocb;
        };
        fvId oid;
    };
} fomHandle;
#undef FV_FVC_EXTENSION
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle kinds: 0 open object, 1 identifier, then federation, database
 * and partition by number. */
#ifndef FV_FCI_KINDS
#define FV_FCI_KINDS
enum { fciKindOpen = 0, fciKindId = 1, fciKindFD = 2, fciKindDB = 3, fciKindAP = 4 };
#endif

/* The null handle (kind 0, nothing open), identifier and short
 * identifier: all zero. */
extern const fomHandle fcivNullHandle;
extern const fvId fcivNullId;
extern const fvShortId fcivNullShortId;

/* Names of the open modes 0 to 2 in messages: "fvcNoOpen", "fvcRead",
 * "fvcUpdate". */
extern const char *const fcivModeName[3];
/* The word for open modes 0 to 2 in the message of a federation file
 * that cannot be opened: "", "reading", "updating". */
extern const char *const fcivModeSig[3];
/* Lock-mode numbers for callers: read 3, update 7. */
extern const int32_t fcivLockMode[2];
/* The object manager's key type of the interface's key types 0 to 8. */
extern const int32_t fcivKeyType[9];
/* The direction and cardinality fields of an association word's inverse,
 * indexed by the field's value. */
extern const int32_t fcivInvAssocDir[4];
extern const int32_t fcivInvAssocCar[4];

/* ---- Start-up and options ----------------------------------------------------------------- */

/* ---- Federations and partitions ----------------------------------------------------------- */

/* ---- Databases ----------------------------------------------------------------------------- */

/* ---- Transactions, handles and printing --------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif
