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
    fomFailure = 0,       /* failed; the cause was signalled already */
    fomSuccess = 2000,    /* done */
    fomEnd = 2001,        /* not found, or the end of an iteration */
    fomPositionSet = 2002 /* the second outcome that each operation names */
};

enum fomMsg {
    /* Object manager */
    fomMsgNotInitialized = 2117,      /* used before fvInit */
    fomMsgFileTableSize = 2118,       /* file-table size outside 1..65535 */
    fomMsgBufferCounts = 2120,        /* initial buffers 0, or maximum below initial */
    fomMsgCloseNotOpen = 2123,        /* closing a handle that is not open */
    fomMsgDeleteOpenUpdate = 2125,    /* cannot open the object for update to delete it */
    fomMsgDeletedObject = 2124,       /* a handle of a deleted object */
    fomMsgNoSuchContainerName = 2126, /* no container of that name */
    fomMsgKeyedContainer = 2127,      /* a container class may not be keyed */
    fomMsgVarrayAsObject = 2132,      /* a varray's identifier opened as an object */
    fomMsgNoSuchVarray = 2134,        /* opening a varray that does not exist */
    fomMsgCannotOpenContainer = 2135, /* database, container */
    fomMsgPartialAssocType = 2148,    /* association number 0 */
    fomMsgBadFDId = 2100,             /* not the session's federated database */
    fomMsgNoSessionBlock = 2300,      /* the session has no object-manager block */
    fomMsgOpenFD = 2500,              /* cannot open the federated database */
    fomMsgNoWorkspace = 2532,         /* out of memory (reported as record 5) */
    fomMsgAssocCreate = 2534,         /* cannot create an association */
    fomMsgAssocUpdate = 2535,         /* cannot update the object's associations */
    fomMsgAssocCloseTarget = 2536,    /* cannot close the object associated to */
    fomMsgDisassociate = 2542,        /* cannot disassociate the objects */
    fomMsgDeleteBody = 2544,          /* the object's slot not deleted: the transaction aborts */
    fomMsgUnknownType = 2545,         /* type number */
    fomMsgVarrayOpen = 2546,          /* cannot open the varray (its stored counts do not fit it) */
    fomMsgVarrayDelete = 2547,        /* cannot delete the varray */
    fomMsgVarrayResize = 2548,        /* cannot resize the varray */
    fomMsgVarrayOpenUpdate = 2549,    /* cannot open the varray for update */
    fomMsgVarrayOwnerRead = 2550,     /* the varray's owner is not open for update */
    fomMsgVarrayCreate = 2551,        /* cannot create the varray */
    fomMsgUnknownSaveKind = 2569,     /* fomSavePage of an unknown kind */
    fomMsgOpenOnClosedPage = 2570,    /* an open object on a page being given up */
    fomMsgPageNotUnheld = 2571,       /* the held page's number */
    fomMsgNoErrorMessage = 2572,      /* a number without a row */
    fomMsgBadUpgradeHandle = 2575,    /* re-open of a handle without an open object */
    fomMsgOpenedTooOften = 2604,      /* an object's open count is at 0xFFFF */
    fomMsgRetypeOpen = 2612,          /* cannot open the object for update to change its type */
    fomMsgRetypeContainer = 2613,     /* a container object cannot change its type */
    fomMsgRetypeOpenTwice = 2614,     /* an object opened more than once cannot change type */
    fomMsgRetypeResize = 2615,        /* the object's slot not resized: no change of type */
    fomMsgDeleteAssocs = 2616,        /* the object's associations not deleted */
    fomMsgNativeCopyOut = 2625,       /* class name, page type: copy out on a native page */
    fomMsgNativeVarrayCopyOut = 2626, /* varray number, class name, page type */
    fomMsgNoNewShape = 2630,          /* type number */
    fomMsgCannotReshape = 2631,       /* type number: an older shape not brought up to date */
    fomMsgReshapeResize = 2632,       /* type number: the reshaped object's slot not resized */
    fomMsgNoShapingProgram = 2633,    /* type number: no shaping program to its latest shape */
    fomMsgUpgradeModeLate = 2211,     /* upgrade mode asked for while an FD is open */
    fomMsgShapeEvolved = 2634,        /* type number: not the current shape */
    fomMsgShapeDeleted = 2635,        /* type number: a deleted shape */
    fomMsgNotInstantiatable = 2636,   /* type number: a class filter of an older shape */
    fomMsgValidateRefs = 2637,        /* type number: references not validated after an upgrade */
    fomMsgNeedsUpgrade = 2650,        /* shape: objects of the type must be upgraded first */
    fomMsgBadActivateMode = 2666,     /* open mode */
    fomMsgNoCacheMemory = 2700,       /* out of memory (reported as record 5) */
    fomMsgUnsupportedArch = 2701,     /* machine architecture not supported */
    fomMsgInternal = 2702,            /* internal error detected */
    fomMsgProtectedShape = 2703,      /* shape: a deleted, protected shape outside upgrade mode */

    /* Catalog, databases and containers */
    fomMsgNameHasName = 2106,      /* the object already has a name in this scope */
    fomMsgNameNotUnique = 2107,    /* the name is not unique within the scope */
    fomMsgInvalidDB = 2109,        /* database id 0 */
    fomMsgCloseDBNotOpen = 2110,   /* closing a database that is not open */
    fomMsgFDReadOnly = 2111,       /* update open while the FD is open for read */
    fomMsgFDNotOpen = 2114,        /* the federated database is not open */
    fomMsgEmptyName = 2140,        /* the name is the empty string */
    fomMsgNameTooLong = 2214,      /* name length, the most it may have */
    fomMsgNameNotAFileName = 2215, /* why: the name cannot be part of a file name */
    fomMsgNoContainerIds = 2142,   /* the container counter is at 32766 */
    fomMsgDBCloseMode = 2144,      /* database close mode other than 1 */
    fomMsgOCCloseMode = 2145,      /* container close mode other than 1 */
    fomMsgBadPartitionName = 2160, /* no partition of that name */
    fomMsgNoSuchDB = 2164,         /* database id */
    fomMsgNoPartitions = 2165,     /* the partition search failed */
    fomMsgNoSuchPartition = 2172,  /* partition id */
    fomMsgNoSuchContainer = 2173,  /* database, container */
    fomMsgNoDBName = 2174,         /* database name */
    fomMsgFDLock = 2503,           /* FD or partition lock refused, or the partition not open */
    fomMsgCatCreate = 2507,        /* the catalog container was not made */
    fomMsgCatClose = 2515,         /* a catalog container did not close */
    fomMsgCatAccess = 2522,        /* a catalog object or its file identity unreadable */
    fomMsgDBCloseFailed = 2523,    /* the storage manager did not close the database */
    fomMsgDBLock = 2530,           /* the lock server refused the database lock */
    fomMsgDBFileOpen = 2533,       /* a database file did not open */
    fomMsgFilePageSize = 2304,     /* a file's page size, its path, the FD's page size */
    fomMsgInconsistent = 2556,     /* inconsistent after a change: the transaction aborts */
    fomMsgDBOpenMemory = 2559,     /* no entry in the open-database table */
    fomMsgCatEntryCreate = 2564,   /* a catalog object or index entry not made */
    fomMsgCatEntryDelete = 2567,   /* a catalog index entry not deleted */
    fomMsgCatNotOpen = 2568,       /* catalog call without the catalog container open */
    fomMsgRelocateEntry = 2576,    /* a moved container's entry not found */
    fomMsgMovedOCLost = 2578,      /* a moved container not found in 20 rounds */
    fomMsgDBEntLost = 2581,        /* no open-database entry after the open */
    fomMsgMovedAgain = 2582,       /* database, container, partition, physical number */
    fomMsgUnrecoverable = 2589,    /* failed after a change: the transaction aborts */
    fomMsgHandleNoObject = 2591,   /* an open handle without an object */
    fomMsgNoFDRoot = 2595,         /* partition id */
    fomMsgNoDBRoot = 2596,         /* database id */
    fomMsgNoOCLoc = 2598,          /* database, container, partition */
    fomMsgGlobalDBOpen = 2662,     /* database 1 opened as a database */
    fomMsgNoFileDesc = 2663,       /* database id */

    /* Locks, propagation, versions and check-out */
    fomMsgContainerVersion = 2128, /* a container object cannot be versioned */
    fomMsgCheckInClose = 2537,     /* cannot close the object checked in */
    fomMsgCheckOutClose = 2538,    /* cannot close the object checked out */
    fomMsgCheckOutLock = 2539,     /* the persistent check-out lock was refused */
    fomMsgCheckOutOpen = 2540,     /* cannot open the object to check it out */
    fomMsgCheckOutRecord = 2541,   /* cannot make the check-out record */
    fomMsgCheckInFailed = 2561,    /* the check-out record could not be removed */
    fomMsgNotCheckedOut = 2562,    /* the user has no check-out of the object */
    fomMsgOpenDBMissing = 2586,    /* a lock's database is not open */
    fomMsgPropagationOpen = 2611,  /* the objects a propagation reaches could not be opened */

    /* Federations, boot files, partitions, new databases and images */
    fomMsgFDOverwrite = 2102,        /* creating a federated database over an existing one */
    fomMsgDeleteFDBadId = 2105,      /* deleting a federated database: invalid id */
    fomMsgBootFDNumber = 2115,       /* the boot file's FD number outside 1..32765 */
    fomMsgBootPageSize = 2116,       /* the boot file's page size outside 512..65528 */
    fomMsgDBNameExists = 2121,       /* a database of that name exists */
    fomMsgFDNumberMismatch = 2130,   /* FD number in the FD root, in the boot file */
    fomMsgInvalidDBName = 2131,      /* invalid database name */
    fomMsgBadBootFile = 2133,        /* invalid boot file */
    fomMsgNullSystemName = 2141,     /* the database system name is a null pointer */
    fomMsgTooManyDBs = 2143,         /* no database id left; the most databases */
    fomMsgBadFDName = 2146,          /* FD name invalid, or a second FD in the process */
    fomMsgDBHostWithoutPath = 2158,  /* a database file with a host but no path */
    fomMsgConnectBeforeBoot = 2159,  /* a remote partition reached before booting */
    fomMsgLockHostMismatch = 2175,   /* lock-server host in the FD, in the boot file */
    fomMsgJournalMismatch = 2176,    /* journal host and path in the FD, in the boot file */
    fomMsgPartitionMismatch = 2177,  /* partition number in the FD, in the boot file */
    fomMsgNewFDBootPartition = 2178, /* creating an FD: the boot partition, the one allowed */
    fomMsgOfflinePartition = 2180,   /* partition: offline */
    fomMsgOutsideOffline = 2181,     /* a resource outside an offline partition */
    fomMsgHostWithoutPath = 2182,    /* a partition location with a host but no path */
    fomMsgPartitionNameTaken = 2166, /* a partition of that name exists */
    fomMsgBootFileExists = 2192,     /* host, path: a new partition's boot file exists */
    fomMsgBootFileUnknown = 2664,    /* host, path, system text: its existence unknown */
    fomMsgResetInTransaction = 2184, /* resetting the boot FD inside a transaction */
    fomMsgImageExists = 2190,        /* database name, id, partition: an image exists there */
    fomMsgLastImage = 2193,          /* database id: its last image, not to be deleted */
    fomMsgPartitionImage = 2198,     /* partition: its system database gets no second image */
    fomMsgDeletePartitionDB = 2199,  /* partition: its system database deleted as a database */
    fomMsgImageOnTieBreaker = 2212,  /* database name, id, partition: the tie-breaker is there */
    fomMsgMoveUpdatedDB = 2170,      /* moving a database open for update */
    fomMsgImageMovedAway = 2197,     /* database, partition, the partition of its image */
    fomMsgNoImageThere = 2200,       /* database name, id, partition: no image there */
    fomMsgNoDBObjThere = 2210,       /* database, partition: no database object there */
    fomMsgMoveDBOpenOCs = 2213,      /* moving a database with open containers */
    fomMsgMovePartitionDB = 2594,    /* a partition's system database moved as a database */
    fomMsgBadWeight = 2194,          /* image weight not above 0 */
    fomMsgNoImageInPartition = 2195, /* database name, id, partition: no image object there */
    fomMsgManyImages = 2196,         /* database name, id: more than one image */
    fomMsgTieBreakerExists = 2191,   /* database name, id: it has a tie-breaker */
    fomMsgPartitionDBFile = 2201,    /* database: a partition's system database's file asked for */
    fomMsgTieBreakerOnImage = 2203,  /* database name, id, partition: an image is there */
    fomMsgTieBreakerThere = 2209,    /* database, partition: the tie-breaker is there */
    fomMsgTieBreakerCount = 2652,    /* count, database name, id: not one tie-breaker */
    fomMsgNoTieBreaker = 2653,       /* database name, id: no tie-breaker object */
    fomMsgImageUnavailable = 2301,   /* database, partition: the image to delete is unavailable */
    fomMsgPageSizeMismatch = 2303,   /* page size of this FD, of the FD opened before */
    fomMsgFileCreate = 2504,         /* a new file not created */
    fomMsgOpenSysDB = 2505,          /* the system database did not open */
    fomMsgNoRoomForDBs = 2506,       /* no room for another database in the FD */
    fomMsgFDDefaultContainer = 2508, /* the FD's default container not made */
    fomMsgSchemaContainerCreate = 2509,  /* the schema container not made */
    fomMsgRootCreate = 2510,             /* the FD root (root of the system name space) not made */
    fomMsgRootOpen = 2512,               /* the FD root did not open */
    fomMsgSchemaContainerOpen = 2516,    /* the schema container did not open */
    fomMsgSchemaContainerClose = 2517,   /* the schema container did not close */
    fomMsgFDDelete = 2518,               /* the federated database not deleted */
    fomMsgDefaultContainerDelete = 2525, /* a database's default container not deleted */
    fomMsgCatUpdate = 2531,              /* a catalog object (location, image, database) not made */
    fomMsgNoHostName = 2552,             /* this host's name not found */
    fomMsgLoadSchema = 2554,             /* the stored schema did not load */
    fomMsgNoLockHost = 2555,             /* no lock-server host in the boot file */
    fomMsgNewCatalog = 2557,           /* a catalog of the FD (the FD's or a database's) not made */
    fomMsgDBContainerDelete = 2563,    /* a container not deleted while deleting its database */
    fomMsgSDBCacheInit = 2583,         /* the system-database cache not made */
    fomMsgOpenPartitionMissing = 2587, /* the open partition is missing */
    fomMsgNilSDBCache = 2599,          /* no system-database cache */
    fomMsgRootTypeUnknown = 2609,      /* the FD root's type not found */
    fomMsgVersionMismatch = 2610,      /* versions of the FD and of this program are incompatible */
    fomMsgFDIndexUpdate = 2624,        /* the FD's indexes not updated */
    fomMsgNukedPartition = 2627,       /* partition: nuked but needed for a quorum */
    fomMsgNoImage = 2651,              /* database name, id: no image object */
    fomMsgNoMemoryBytes = 2656,        /* bytes that could not be allocated */
    fomMsgNoBootController = 2665,     /* the boot partition's controller not found */
    fomMsgFileExists = 2667,           /* host, path: the file exists */
    fomMsgDBIdTaken = 2668,            /* a database of that id exists */

    /* Transactions and recovery */
    fomMsgFileUndoWarning = 2011, /* warning: a made file not deleted by the undo; host, path */
    fomMsgAbortNoTranId = 2103,   /* abort with transaction id 0 */
    fomMsgNestedTran = 2104,      /* begin inside a transaction */
    fomMsgNoTransaction = 2129,   /* data accessed before a transaction was begun */
    fomMsgAbortInAbort = 2157,    /* abort during abort: the second is ignored */
    fomMsgCommitNoTran = 2202,    /* commit without a transaction, or after an internal abort */
    fomMsgCannotBegin = 2502,     /* a new transaction could not begin */
    fomMsgCommitFailed = 2519,    /* the transaction did not commit */
    fomMsgAbortFailed = 2520,     /* the transaction did not abort */
    fomMsgStorageInit = 2528,     /* the storage manager did not start */
    fomMsgMoveDBKind = 2592,      /* kind of a database-move journal record */
    fomMsgRecoveredPhysOc = 2593, /* recovered container location: physOc, the one expected */
    fomMsgNoImageLogEntry = 2655, /* recovery: no image-file record; database, partition */
    fomMsgControllerNotReconnected = 2658, /* recovery: partition not reconnected */
    fomMsgBadLogKind = 2660,               /* kind of a logical journal record without an undo */
    fomMsgBadTieBkrKind = 2657,            /* kind of a tie-breaker journal record */
    fomMsgNoImageDesc = 2661, /* database, partition: no image descriptor */

    /* Containers controlled by partitions and partition references */
    fomMsgAlreadyThere = 2162,    /* database, container: moved or replicated to where it is */
    fomMsgNoMoreMovedOCs = 2163,  /* the partition's physical numbers are used up (32766) */
    fomMsgReplicateToZero = 2168, /* replicating to partition 0 */
    fomMsgDBRefMissing = 2579,    /* counting down a database absent from a partition's list */
    fomMsgLFDRefMissing = 2580,   /* counting down a partition absent from a database's list */
    fomMsgMoveCatalogOC = 2588,   /* database, container: moving a catalog container */

    /* Index manager */
    fomMsgIdxDuplicate = 2010,       /* duplicate entry in a unique index; OID */
    fomMsgIdxCreateUndefined = 2149, /* index undefined at creation */
    fomMsgIdxDeleteMissing = 2150,   /* deleting an index that does not exist */
    fomMsgIdxInUse = 2151,           /* deleting an index in use */
    fomMsgIdxNotFound = 2152,        /* index does not exist */
    fomMsgIdxNotOpen = 2153,         /* index is not open */
    fomMsgIdxKeyTooLarge = 2154,     /* indexed fields too large */
    fomMsgIdxObjectNotFound = 2155,  /* object not found through the index */
    fomMsgIdxBadDefinition = 2156,   /* improperly defined user index */
    fomMsgIdxStringTooLong = 2185,   /* string longer than the field's maximum; OID */
    fomMsgIdxNullString = 2189,      /* a null string in an index; OID */
    fomMsgIdxScopeClosed = 2204,     /* creating an index while the DB/FD is closed */
    fomMsgIdxValidateScan = 2205,    /* validating entries: internal scan error */
    fomMsgIdxTooManyLevels = 2206,   /* an insertion would grow the tree past its levels; limit */
    fomMsgIdxNoMemory = 2574,        /* out of memory for index structures */
    fomMsgIdxDirtyObject = 2600,     /* cannot process a dirty object */
    fomMsgIdxZeroPage = 2601,        /* a zero logical page value */
    fomMsgIdxNonLeafUpdate = 2602,   /* updating a non-leaf page */
    fomMsgIdxNonLeafUpdate2 = 2603,  /* updating a non-leaf page (second site) */
    fomMsgIdxNoUserEntry = 2605,     /* no entry in the user B-tree page; page */
    fomMsgIdxUserDelete = 2606,      /* deleting from a user B-tree page; page */
    fomMsgIdxSystemDelete = 2607,    /* deleting from a system B-tree page; page */
    fomMsgIdxHashDelete = 2608,      /* deleting from the index system hash table; page */
    fomMsgIdxLockTree = 2621,        /* cannot lock the tree; error */
    fomMsgIdxString = 2622,          /* cannot retrieve a string from its object */
    fomMsgIdxUnpinWrongPage = 2639 /* unpinning: the page expected, the page found; db, container */
};

enum {
    fomErrRowCount = 283, /* rows of fomErrs, not counting the end row */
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
