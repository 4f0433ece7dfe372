/*
 * fom_err: the object manager's messages, their levels and its status words.
 *
 * Every object-manager operation reports a failure by signalling one
 * numbered message of the table fomErrs through fomErr and returning 0; the
 * index manager signals its "Index Manager:" messages the same way. The
 * table's texts are printf formats whose arguments come from the call.
 *
 * The level follows from the number: below 2100 a warning, 2100 to 2499 an
 * error, 2500 to 2699 a system error, from 2700 a fatal error. Two numbers
 * mean that memory ran out (2532, 2700): they always reach the handler as
 * the interface's out-of-memory record (number 5) at the fatal level. A
 * number without a row of the table reaches the handler as 2572 with the
 * text "Object Manager: Internal error NO ERROR MESSAGE" at the system-error
 * level, so a signal is never lost.
 *
 * Every message number that code signals or that tests expect has one name
 * in enum fomMsg below; call sites use the names, never the bare numbers.
 */
#ifndef FV_OBJECTS_FOM_ERR_H
#define FV_OBJECTS_FOM_ERR_H

#include <stdint.h>

#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status word of an object-manager operation (also the index manager's and
 * the administration back end's). */
typedef int fomResult;
enum {
    fomFailure = 0,      /* failed; the cause was signalled already */
    fomSuccess = 2000,   /* done */
    fomEnd = 2001,       /* not found, or the end of an iteration */
    fomPositionSet = 2002 /* the second outcome that each operation names */
};

enum fomMsg {
    /* Object manager */
    fomMsgNotInitialized = 2117,      /* used before fvInit */
    fomMsgFileTableSize = 2118,       /* file-table size outside 1..65535 */
    fomMsgBufferCounts = 2120,        /* initial buffers 0, or maximum below initial */
    fomMsgDeletedObject = 2124,       /* a handle of a deleted object */
    fomMsgNoSessionBlock = 2300,      /* the session has no object-manager block */
    fomMsgOpenFD = 2500,              /* cannot open the federated database */
    fomMsgNoWorkspace = 2532,         /* out of memory (reported as record 5) */
    fomMsgNoErrorMessage = 2572,      /* a number without a row */
    fomMsgOpenedTooOften = 2604,      /* an object's open count is at 0xFFFF */
    fomMsgNoCacheMemory = 2700,       /* out of memory (reported as record 5) */
    fomMsgUnsupportedArch = 2701,     /* machine architecture not supported */
    fomMsgInternal = 2702,            /* internal error detected */

    /* Index manager */
    fomMsgIdxDuplicate = 2010,        /* duplicate entry in a unique index; OID */
    fomMsgIdxCreateUndefined = 2149,  /* index undefined at creation */
    fomMsgIdxDeleteMissing = 2150,    /* deleting an index that does not exist */
    fomMsgIdxInUse = 2151,            /* deleting an index in use */
    fomMsgIdxNotFound = 2152,         /* index does not exist */
    fomMsgIdxNotOpen = 2153,          /* index is not open */
    fomMsgIdxKeyTooLarge = 2154,      /* indexed fields too large */
    fomMsgIdxObjectNotFound = 2155,   /* object not found through the index */
    fomMsgIdxBadDefinition = 2156,    /* improperly defined user index */
    fomMsgIdxStringTooLong = 2185,    /* string longer than the field's maximum; OID */
    fomMsgIdxNullString = 2189,       /* a null string in an index; OID */
    fomMsgIdxScopeClosed = 2204,      /* creating an index while the DB/FD is closed */
    fomMsgIdxValidateScan = 2205,     /* validating entries: internal scan error */
    fomMsgIdxTooManyLevels = 2206,    /* an insertion would grow the tree past its levels; limit */
    fomMsgIdxNoMemory = 2574,         /* out of memory for index structures */
    fomMsgIdxDirtyObject = 2600,      /* cannot process a dirty object */
    fomMsgIdxZeroPage = 2601,         /* a zero logical page value */
    fomMsgIdxNonLeafUpdate = 2602,    /* updating a non-leaf page */
    fomMsgIdxNonLeafUpdate2 = 2603,   /* updating a non-leaf page (second site) */
    fomMsgIdxNoUserEntry = 2605,      /* no entry in the user B-tree page; page */
    fomMsgIdxUserDelete = 2606,       /* deleting from a user B-tree page; page */
    fomMsgIdxSystemDelete = 2607,     /* deleting from a system B-tree page; page */
    fomMsgIdxHashDelete = 2608,       /* deleting from the index system hash table; page */
    fomMsgIdxLockTree = 2621,         /* cannot lock the tree; error */
    fomMsgIdxString = 2622            /* cannot retrieve a string from its object */
};

enum {
    fomErrRowCount = 281, /* rows of fomErrs, not counting the end row */
    /* Number under which the out-of-memory messages reach the handler: the
     * interface's out-of-memory error, so that handlers treat it alike. */
    fomNoMemoryNumber = 5
};

/* Sorted by number, ended by a row whose number is 0. */
extern const fvError fomErrs[fomErrRowCount + 1];

/* Usable rows of fomErrs: counted by fomInitErr from the first row while
 * the numbers rise (unsigned), stopping at the end row or at the first row
 * out of order. 0 until counted. */
extern int fomNErrs;

/* Counts fomNErrs; gives the count. Process start calls it, and fomErr
 * calls it while the table has not been counted. */
int fomInitErr(void);

/* The level of a number: 1 below 2100, 2 to 2499, 3 to 2699, else 4. */
fvErrorLevel fomErrLevel(uint32_t number);

/* Signals message `number` with printf arguments to the current session's
 * error handler at the number's level; returns what the handler returns.
 * Operations ignore that result and return 0 themselves. */
int fomErr(int number, ...);

/* Binary search over the first count rows (count entries), sorted
 * ascending: 2000 with *index at the match, else 0 with *index 0. */
fomResult fomBSrchErr(const fvError *table, int count, uint32_t number, int *index);
fomResult fomBSrchInt32(const int32_t *array, int count, int32_t value, int *index);

#ifdef __cplusplus
}
#endif

#endif
