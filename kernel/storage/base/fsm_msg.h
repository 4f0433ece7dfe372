/*
 * fsm_msg: the numbers of the storage manager's messages.
 *
 * Every message number that code signals (fsmErr) or tests expect has one
 * name here, fsmMsg followed by what went wrong; call sites use the names,
 * never the bare numbers. The texts are the rows of the message table
 * (sm_rc, fsm_err.cpp), sorted by number; a number without a row prints the
 * table's no-message text. The level of a message follows from its number
 * (fsm_err.h).
 */
#ifndef FV_STORAGE_FSM_MSG_H
#define FV_STORAGE_FSM_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

enum fsmMsg {
    /* The write of a large buffer pinned other than exactly once; the number
     * has no row in the message table on purpose (it prints the no-message
     * text). */
    fsmMsgLargeWritePin = 1031,
    fsmMsgReturnPages = 4001,         /* pages of a deleted container not given back */
    fsmMsgImageFileLeftBehind = 4010, /* a deleted database's image file could not be removed */
    fsmMsgCommitRecordFound = 4011,   /* the commit record, unconfirmed, was found: committed */
    fsmMsgCommittedThenFailed = 4012, /* a step after the commit record failed: committed */
    fsmMsgFileOpen = 4301,            /* cannot open a file */
    fsmMsgFileClose = 4302,           /* cannot close a file */
    fsmMsgNoBuffers = 4306,           /* every buffer is in use and the pool is at its maximum */
    fsmMsgDeleteLgFragment = 4307,    /* deleting a fragment of a large object */
    fsmMsgSlotRange = 4308,           /* slot number out of range */
    fsmMsgSlotDeleted = 4309,         /* slot marked deleted */
    fsmMsgKeyType = 4310,             /* only integers and strings make a key */
    fsmMsgSeqLarge = 4320,            /* sequential insert of a large object */
    fsmMsgFileDelete = 4322,          /* cannot delete a file */
    fsmMsgJournalTruncate = 4323,     /* cannot truncate a journal file */
    fsmMsgNotInitialized = 4324,      /* the storage manager is not started */
    fsmMsgNoLogInfo = 4326,           /* a journal without its INFO record */
    fsmMsgFileLock = 4327,            /* the file lock was refused */
    fsmMsgFilePage = 4328,            /* not a file-page buffer / file page unreadable */
    fsmMsgFdMrowUnlock = 4330,        /* cannot unlock the federation version counter */
    fsmMsgVarrayAsObject = 4331,      /* a varray opened as an object */
    fsmMsgNullOid = 4332,             /* a null identifier */
    fsmMsgDbClose = 4333,             /* cannot close a database */
    fsmMsgJournalReopen = 4334,       /* cannot reopen a journal file */
    fsmMsgSystemObjectLock = 4335,    /* cannot lock a system object (CSO, JSO) */
    fsmMsgSystemObjectUnlock = 4336,  /* cannot unlock a system object */
    fsmMsgSlotPageType = 4338,        /* slot not compatible with the page type */
    fsmMsgFileSync = 4341,            /* cannot sync a file */
    fsmMsgFreePastEnd = 4343,         /* freeing a run past the end of the file */
    fsmMsgReadPNum = 4344,            /* the page read is not the page expected */
    fsmMsgWritePNum = 4345,           /* the page to write is not the page expected */
    fsmMsgTidyScratchDir = 4354,      /* the tidy's scratch directory is not a directory */
    fsmMsgTidyMoveIntoPlace = 4355,   /* the tidied file could not replace the original */
    fsmMsgReadOnlyOc = 4356,          /* update of a read-only container */
    fsmMsgMoveModifiedDb = 4357,      /* moving an image of a database updated in the transaction */
    fsmMsgMoveClosedFile = 4358,      /* moving an image of a file that is not open */
    fsmMsgTidyNotRootPage = 4359,     /* a catalog entry names a page that is no root page */
    fsmMsgDeleteLinked = 4360,        /* deleting a linked page */
    fsmMsgDeleteLarge = 4361,         /* deleting a large page as a page */
    fsmMsgKeyConvType = 4363,         /* a key type that cannot be converted */
    fsmMsgHostTooLong = 4364,         /* host name too long */
    fsmMsgPathTooLong = 4365,         /* path name too long */
    fsmMsgReadMapChanged = 4366,      /* a container open for read has a changed map */
    fsmMsgMoveRename = 4367,          /* an image file could not be moved to its new name */
    fsmMsgTimestampNet = 4375,        /* network error while reading a timestamp */
    fsmMsgImageEntryDelete = 4376,    /* the remaining image could not be marked unreplicated */
    fsmMsgMoveUnavailable = 4378,     /* moving the file of an unavailable image */
    fsmMsgCachedDbInUse = 4385,       /* dropping the cached descriptor of a database in use */
    fsmMsgNonQuorumUpdate = 4388,     /* update while reading without quorum */
    fsmMsgNonQuorumNotEnabled = 4390, /* non-quorum read was not enabled */
    fsmMsgNonQuorumLost = 4391,       /* non-quorum read already lost the quorum */
    fsmMsgImageUnavailable = 4392,    /* deleting the file of an unavailable image */
    fsmMsgNoImageInPartition = 4395,  /* no image of the database in the partition */
    fsmMsgLockServerLost = 4396,      /* lost the lock server in a transaction */
    fsmMsgLostBootLs = 4397,          /* commit or abort without the boot lock server */
    fsmMsgNoBootFile = 4405,          /* the partition's system database is missing */
    fsmMsgUpdateTs = 4400,            /* the federation's update stamp is below a container's */
    fsmMsgTidyFile = 4402,            /* a file could not be tidied */
    fsmMsgShadowTwice = 4403,         /* a page shadowed twice */
    fsmMsgShadowMissing = 4404,       /* deleting a shadow record that does not exist */
    fsmMsgPageSizeChanged = 4406,     /* the page size differs from the first start */
    fsmMsgUnknownPage = 4500,         /* unknown logical page */
    fsmMsgNoHashPages = 4501,         /* the container has no hash pages */
    fsmMsgLgTooManyRuns = 4502,       /* run list longer than the first page holds */
    fsmMsgLgNotLarge = 4503,          /* the page is not a large page (already deleted) */
    fsmMsgNoControllingAP = 4522,     /* a database's partition has no controller */
    fsmMsgNoVersion = 4505,           /* no such map version */
    fsmMsgOcLeftOpen = 4506,          /* a non-versioned container left open at commit */
    fsmMsgOcNotInDb = 4507,           /* container not in the database */
    fsmMsgNoMemory = 4509,            /* out of memory */
    fsmMsgPageOverflow = 4511,        /* the page map is full */
    fsmMsgPageRange = 4512,           /* logical page out of range */
    fsmMsgWriteImage = 4513,          /* write error on an image */
    fsmMsgSyncImage = 4514,           /* sync error on an image */
    fsmMsgReadPage = 4515,            /* read error */
    fsmMsgDbNotOpen = 4516,           /* database not open */
    fsmMsgOcDeleted = 4517,           /* container deleted in this transaction */
    fsmMsgOcNotFound = 4518,          /* container not found */
    fsmMsgNoPhysPage = 4519,          /* read of a logical page without a physical page */
    fsmMsgResizeNoPage = 4520,        /* no page with room in the container */
    fsmMsgDiskFull = 4523,            /* disk full while writing an image */
    fsmMsgExtentRange = 4525,         /* extent size out of range */
    fsmMsgAlreadyFree = 4528,         /* freed page already in the free map */
    fsmMsgFileOverflow = 4529,        /* the file would exceed its largest size */
    fsmMsgNotCached = 4530,           /* page not in the cache */
    fsmMsgWritePin = 4531,            /* a page written while not pinned exactly once */
    fsmMsgOcNotOpen = 4532,           /* container not open */
    fsmMsgJournalOpen = 4537,         /* cannot create a journal file */
    fsmMsgFileSeek = 4540,            /* cannot seek in a file */
    fsmMsgClosePinned = 4542,         /* closing a container with a pinned page */
    fsmMsgNoTransaction = 4543,       /* no current transaction */
    fsmMsgInitBuffers = 4546,         /* maximum buffers below the initial count */
    fsmMsgObjNotOpen = 4549,          /* object not open */
    fsmMsgTidyFileMode = 4556,        /* the permission mode of the file to tidy */
    fsmMsgTidyOcOpen = 4561,          /* tidying a file with a container open in the session */
    fsmMsgOcExists = 4563,            /* container already exists */
    fsmMsgBadTranId = 4566,           /* invalid transaction */
    fsmMsgConvKind = 4570,            /* invalid data type for conversion */
    fsmMsgConvMachType = 4571,        /* machine type not supported */
    fsmMsgConvGeneral = 4572,         /* any other conversion failure */
    fsmMsgUpgradeStale = 4576,        /* upgrade of a container changed since it was read */
    fsmMsgLockConflict = 4577,        /* lock conflict */
    fsmMsgRunListTooLong = 4583,      /* run list past its place (no row) */
    fsmMsgSlotOutOfRange = 4584,      /* slot location out of the page */
    fsmMsgHoleChain = 4586,           /* corrupted hole chain */
    fsmMsgOrphanUndecided = 4587,     /* no replicated file decides whether a transaction is an orphan */
    fsmMsgCannotExtend = 4590,        /* cannot extend the file */
    fsmMsgCommitFailed = 4591,        /* commit failed, transaction aborted */
    fsmMsgCommitOutcomeUnknown = 4595, /* the journal cannot tell whether the commit record is there */
    fsmMsgQuorumTimeout = 4592,       /* time-out finding a quorum */
    fsmMsgInDoubt = 4593,             /* recovery of a transaction in doubt */
    fsmMsgSuspended = 4594,           /* transaction suspended or prepared */
    fsmMsgUnpin = 4600,               /* unpin of a buffer not pinned */
    fsmMsgReadOnlyPage = 4603,        /* a page changed in a read-only container */
    fsmMsgNoSlot = 4604,              /* a page with room could not take the slot */
    fsmMsgRedTwice = 4605,            /* a slot redirected twice */
    fsmMsgMapChain = 4606,            /* the free-map chain is bad */
    fsmMsgFileVersion = 4608,         /* incompatible file format version */
    fsmMsgInconsistent = 4609,        /* internal inconsistency found by a page check */
    fsmMsgWrongOc = 4610,             /* a root page of another container */
    fsmMsgNoPrimary = 4611,           /* secondary controller before the primary */
    fsmMsgSecondRegister = 4613,      /* a partition registered twice */
    fsmMsgCopyRegions = 4616,         /* too many free regions in a container copy */
    fsmMsgTidyCopyOpen = 4617,        /* a copied container got open for update */
    fsmMsgJournalVersion = 4618,      /* journal of another format version */
    fsmMsgJournalCheck = 4619,        /* a journal label or record fails its check */
    fsmMsgNoRedChild = 4620,          /* redirection child slot missing */
    fsmMsgLgNoFreeRuns = 4621,        /* runs could not be given back */
    fsmMsgLgShrinking = 4622,         /* a large object asked to shrink while growing */
    fsmMsgResizeMoved = 4623,         /* resize of a moved body */
    fsmMsgTidyOpen = 4624,            /* open failed while tidying */
    fsmMsgResizeType0 = 4625,         /* resize of a slot of type 0 */
    fsmMsgJournalBegun = 4612,        /* the journal was already begun */
    fsmMsgResizeSmaller = 4626,       /* could not shrink a varray */
    fsmMsgResizeEnlarge = 4627,       /* could not enlarge a varray in place */
    fsmMsgResizeHomeRead = 4629,      /* home page of a moved body unreadable */
    fsmMsgResizeFindPage = 4630,      /* no page for a resized varray */
    fsmMsgNotMovedBody = 4631,        /* not a moved body */
    fsmMsgNotRedirected = 4632,       /* not a redirected slot */
    fsmMsgRedSmaller = 4635,          /* could not move to a smaller redirected body */
    fsmMsgRedLarger = 4636,           /* could not move to a larger redirected body */
    fsmMsgChildIsLarge = 4637,        /* the moved body is a large object */
    fsmMsgParentMismatch = 4638,      /* the moved body names another home */
    fsmMsgChildMismatch = 4639,       /* the home names another moved body */
    fsmMsgJournalFirstNotInfo = 4640, /* first journal record is not INFO */
    fsmMsgJournalShort = 4641,        /* a journal field runs past its record */
    fsmMsgInternal = 4643,
    fsmMsgRecoveryCocMismatch = 4642,
    /* container record of another container than the COC */ /* internal error */
    fsmMsgOpenMoved = 4648,                                  /* a moved body opened directly */
    fsmMsgVerifyFailed = 4650,        /* a page or container failed verification */
    fsmMsgInitialView = 4652,         /* no first view of a replicated database */
    fsmMsgBackUp = 4653,              /* a partition down and up in one transaction */
    fsmMsgAllDown = 4654,             /* every controller failed */
    fsmMsgPrimaryDown = 4655,         /* the primary partition was lost */
    fsmMsgCopyPages = 4700,           /* a copy needs more pages than the original */
    fsmMsgOldExtent = 4701,           /* old extent not in the new one */
    fsmMsgJournalWrite = 4704,        /* cannot write a journal copy */
    fsmMsgNoCatalog = 4707,           /* the catalog just made cannot be found */
    fsmMsgLgRegionMap = 4708,         /* run list whose total disagrees with its runs */
    fsmMsgCopyMoved = 4709,           /* copy of a moved container */
    fsmMsgCatNoEntry = 4710,          /* no catalog entry to change */
    fsmMsgCatWrongRoot = 4711,        /* catalog entry names another root page */
    fsmMsgCatExists = 4712,           /* catalog entry already made */
    fsmMsgJournalLeftOver = 4713,     /* a journal record longer than its fields */
    fsmMsgJournalBadString = 4714,    /* a journal string without its NUL */
    fsmMsgJournalRead = 4715,         /* cannot read the journal */
    fsmMsgJournalNewer = 4717,        /* a journal copy newer than the journal */
    fsmMsgRecoveryOcMismatch = 4802,  /* journal record of another container */
    fsmMsgRecoveryNoOc = 4803,        /* journal record without a current container */
    fsmMsgRecoveryCorrupt = 4804,     /* ADD record with next 0 and last not 0 */
    fsmMsgRecoveryInsert = 4805,      /* a map slot cannot be made again */
    fsmMsgRecoveryLarge = 4806,       /* a large map cannot be made again */
    fsmMsgRecoveryKind = 4807,        /* unknown journal record kind */
    fsmMsgRecoveryOpen = 4809,        /* cannot open a database for recovery */
    fsmMsgInternalDetected = 4810,    /* internal error detected by a check */
    fsmMsgXactDepth = 4850,           /* nested transactions too deep */
    fsmMsgXactAbortedEnd = 4852,      /* ending or committing an aborted transaction */
    fsmMsgXactAbortedWrite = 4853,    /* journal record after an abort */
    fsmMsgXactLevel = 4854,           /* micro-transaction levels mismatch */
    fsmMsgJournalPhysicalLeft = 4856, /* journal ended with physical undo last */
    fsmMsgJournalNoHeader = 4860,     /* journal record before the INFO record */
    fsmMsgFreeListHeld = 4861,        /* a buffer holding a page put on a free list */
    fsmMsgFreeListTwice = 4862,       /* a buffer put on a free list twice */
    fsmMsgWriteNotFreed = 4863,       /* the page writer did not free the buffer */
    fsmMsgUnclosedBuffer = 4864,      /* a buffer to reuse or drop still has open objects */
    fsmMsgIndexPlace = 4865,          /* the index manager failed to place an object */
    fsmMsgIndexFailed = 4866,         /* the index manager failed */
    fsmMsgCommitInXact = 4871,        /* commit inside a micro transaction */
    fsmMsgEndXactLevel0 = 4872,       /* micro-transaction end at level 0 */
    fsmMsgAssert = 4875,              /* failed internal check */
    fsmMsgNoQuorum = 4876,            /* no quorum for a database */
    fsmMsgNoReadImage = 4877,         /* no image available for reading */
    fsmMsgNoImage = 4878,             /* no image available */
    fsmMsgImageNotFound = 4880,       /* image not found in the database */
    fsmMsgCannotTruncate = 4883,      /* cannot truncate the file */
    fsmMsgReplicatedOp = 4884,        /* operation not allowed on a replicated database */
    fsmMsgUndoMoveExists = 4887,      /* recovery could not test a moved file's existence */
    fsmMsgUndoMoveBothMissing = 4889, /* recovery finds a moved file under neither name */
    fsmMsgUndoMoveRename = 4890,      /* recovery could not move a file back */
    fsmMsgAbortXactLevel0 = 4891      /* micro-transaction abort at level 0 */
};

#ifdef __cplusplus
}
#endif

#endif
