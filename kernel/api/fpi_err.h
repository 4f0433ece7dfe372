/*
 * fpi_err: the error records of the C++ interface's foundation and the
 * signalling entry points (fvSignal).
 *
 * Every refusal of the interface signals one of these records through the
 * session's error handler; the numbers are named here and nowhere else.
 * The records of the in-process lock-server loader (3911, 3912) belong to
 * the loader, which lives in the interface.
 */
#ifndef FV_API_FPI_ERR_H
#define FV_API_FPI_ERR_H

#include <stdint.h>

#include "fv_error.h"
#include "platform/feh.h"

/* Message numbers of the records below. */
enum fpiMessage : uint32_t {
    fpiMsgMalloc = 5,
    /* Transactions. */
    fpiMsgStartTrans = 11,
    fpiMsgAbortTrans = 12,
    fpiMsgCommitTrans = 13,
    fpiMsgCommitHoldTrans = 14,
    fpiMsgGlobalTrans = 15,
    /* Object conversion after a schema change. */
    fpiMsgUpgrdInit = 9,
    fpiMsgUpgrdTrans = 10,
    fpiMsgInvalidMem = 916,
    fpiMsgInvlMmTyp = 917,
    fpiMsgMisMmTyp = 918,
    fpiMsgConvrtObj = 919,
    fpiMsgPostUpgr = 920,
    fpiMsgContLookupMethod = 19,
    fpiMsgOpenCont_DBH = 52,
    fpiMsgOpenObjHandle = 55,
    fpiMsgDelObjHandle = 57,
    fpiMsgDelObjUpdate = 58,
    fpiMsgDelNoPropObjHandle = 62,
    fpiMsgDelNoPropObjUpdate = 63,
    fpiMsgCloseOC = 68,
    fpiMsgVTable = 69,
    fpiMsgNewVersInit = 86,
    fpiMsgLookupKeyStr = 74,
    fpiMsgLookupKeyFDScope = 75,
    fpiMsgLookupScope = 76,
    fpiMsgAssocOne = 101,
    fpiMsgAddAssocUpdate = 102,
    fpiMsgShortAssocOutsideContainer = 108,
    fpiMsgAssocItrInit = 111,
    fpiMsgVArraySizeZero = 91,
    fpiMsgVArrayBound = 92,
    fpiMsgUpdateVArray = 93,
    fpiMsgDeleteVArray = 94,
    fpiMsgSetCont = 132,
    fpiMsgNewMark = 136,
    fpiMsgCopyObj = 141,
    fpiMsgMoveObj = 142,
    fpiMsgVirtualFunc = 143,
    fpiMsgRefreshOpenHandle = 166,
    fpiMsgMark = 137,
    fpiMsgFindMark = 138,
    fpiMsgHLoop = 139,
    fpiMsgDelObjNullPtr = 148,
    fpiMsgDelObjPersPtr = 149,
    fpiMsgRefAnyBadType = 351,
    fpiMsgFDIDNotValid = 904,
    fpiMsgDBIDNotValid = 905,
    fpiMsgAPIDNotValid = 340,
    fpiMsgHandleNotValid = 906,
    fpiMsgLookupKeyAPScope = 322,
    fpiMsgScopeHandleNotValid = 907,
    fpiMsgOpenModeNotValid = 908,
    fpiMsgKeyTypeNotValid = 911,
    /* Locks, check-out and versions through handles. */
    fpiMsgGetDefVersGene = 81,
    fpiMsgGetDefVersAssoc = 83,
    fpiMsgGetPrevVersOpen = 84,
    fpiMsgGetPrevVersAssoc = 85,
    fpiMsgLockModeNotValid = 909,
    fpiMsgVersModeNotValid = 910,
    fpiMsgDLopen = 3911,
    fpiMsgDLsym = 3912,
    /* Iterators. */
    fpiMsgContItrInit = 112,
    fpiMsgContScanItrInit = 113,
    fpiMsgFDItrInit = 114,
    fpiMsgFDScanItrInit = 115,
    fpiMsgDBItrInit = 116,
    fpiMsgDBScanItrInit = 117,
    fpiMsgFDForAPsItrInit = 325,
    /* The object database of the ODMG classes. */
    fpiMsgObjectAlreadyNamed = 352,
    /* Dates and times. */
    fpiMsgGetTimeOfDayError = 356,
    fpiMsgLocalTimeError = 357,
    fpiMsgTimeInvalidHour = 358,
    fpiMsgTimeInvalidMinute = 359,
    fpiMsgTimeInvalidSecond = 360,
    fpiMsgDateInvalidDayOfYear = 361,
    fpiMsgDateInvalidMonth = 362,
    fpiMsgDateInvalidDayOfMonth = 363,
    /* The XA interface. */
    fpiMsgXAunInit = 391,
    fpiMsgXAtruncID = 393,
    fpiMsgNameScopeItrInit = 118,
    fpiMsgNextVersItrInit = 119,
    fpiMsgNameObjItrInit = 120,
    fpiMsgFDItrInit_C = 151,
    fpiMsgDBItrInit_C = 152,
    fpiMsgContItrMode = 154,
    fpiMsgFDItrMode = 155,
    fpiMsgDBItrMode = 156,
    fpiMsgNameScopeItrMode = 157,
    fpiMsgNameObjItrMode = 158,
    fpiMsgNextVersItrMode = 159,
    fpiMsgFDForAPsItrInit_C = 326,
    fpiMsgFDForAPsItrMode = 327,
    fpiMsgAPForDBsItrInit_C = 329,
    fpiMsgAPForDBsItrMode = 330,
    fpiMsgAPForContsItrInit_C = 332,
    fpiMsgAPForContsItrMode = 333,
    fpiMsgScanAP = 334,
    /* Persistent creation and deletion. */
    fpiMsgUint16Limit = 8,
    fpiMsgFDHandleNotValid = 23,
    fpiMsgDBHandleNotValid = 39,
    fpiMsgNearFD = 53,
    fpiMsgNearHandle = 54,
    fpiMsgDelObjNullH = 56,
    fpiMsgDelNoPropObjNullH = 61,
    fpiMsgDelNoPropMeta = 66,
    fpiMsgNewKeyStr = 71,
    fpiMsgNewKeyFDScope = 72,
    fpiMsgNewKeyScope = 73,
    fpiMsgKeyMetaObj = 77,
    fpiMsgNearHandleNull = 146,
    fpiMsgNewCont = 150,
    fpiMsgAPHandleNotValid = 303,
    fpiMsgNearAP = 320,
    fpiMsgNewKeyAPScope = 321,
    /* Associations through the C interface. */
    fpiMsgSubAssocUpdate = 105,
    fpiMsgGetAssoc = 106,
    fpiMsgAssocShape = 107,
    fpiMsgAssocItrMode = 153,
    /* Index key fields and descriptions. */
    fpiMsgArrayKeyFieldNotPermitted = 182,
    fpiMsgTypeKeyFieldNotPermitted = 183,
    fpiMsgIndexFieldOutOfBounds = 184,
    fpiMsgNoClassFound = 185,
    fpiMsgDuplicateIndex = 186,
    fpiMsgNoIndexToDropInContainer = 187,
    fpiMsgIndexTypeTooSpecific = 188,
    fpiMsgLookupKey = 193,
    fpiMsgNoKeyFieldForIndex = 189,
    fpiMsgDomainNotValid = 190,
    fpiMsgKeyFieldName = 194,
    fpiMsgMaxStrlen = 197,
    fpiMsgInconsistKeyForIndex = 198,
    fpiMsgKeyFieldNotValid = 191,
    fpiMsgSameKeyField = 192,
    fpiMsgDescInconsistWField = 200,
    /* The persistent hash map. */
    fpiMsgMapElemName = 171,
    fpiMsgMapRefEnable = 172,
    fpiMsgMapAdd = 173,
    /* Federated-database and database handles. */
    fpiMsgOpenFDfile = 24,
    fpiMsgCloseFD = 25,
    fpiMsgDeleteFD = 26,
    fpiMsgLockFD = 27,
    fpiMsgUnlockFD = 28,
    fpiMsgFDptr = 30,
    fpiMsgNewDB_FDH = 36,
    fpiMsgReplaceDB_FDH = 37,
    fpiMsgOpenDB_FDH = 38,
    fpiMsgCloseDB = 40,
    fpiMsgDeleteDB = 41,
    fpiMsgLockDB = 42,
    fpiMsgUnlockDB = 43,
    fpiMsgDBptr = 45,
    fpiMsgRange = 46,
    fpiMsgReplaceObj = 51,
    /* Partition handles. */
    fpiMsgNewAP_FDH = 300,
    fpiMsgOpenAP_FDH = 302,
    fpiMsgCloseAP = 304,
    fpiMsgDeleteAP = 305,
    fpiMsgAPptr = 306,
    fpiMsgAPValueTooLong = 307,
    fpiMsgAPForDBsItrInit = 328,
    fpiMsgAPForContsItrInit = 331,
    fpiMsgOfflineModeNotValid = 914
};

extern const fvError fpieMalloc; /* 5 */
/* Transactions. */
extern const fvError fpieStartTrans;                 /* 11 */
extern const fvError fpieAbortTrans;                 /* 12 */
extern const fvError fpieCommitTrans;                /* 13 */
extern const fvError fpieCommitHoldTrans;            /* 14 */
extern const fvError fpieGlobalTrans;                /* 15 */
/* Object conversion after a schema change. */
extern const fvError fpieUpgrdInit;  /* 9 */
extern const fvError fpieUpgrdTrans; /* 10 */
extern const fvError fpieInvalidMem; /* 916 */
extern const fvError fpieInvlMmTyp;  /* 917 */
extern const fvError fpieMisMmTyp;   /* 918 */
extern const fvError fpieConvrtObj;  /* 919 */
extern const fvError fpiePostUpgr;   /* 920 */
extern const fvError fpieOpenObjHandle;              /* 55, "%s": "reading" or "updating" */
extern const fvError fpieDelObjHandle;               /* 57 */
extern const fvError fpieDelObjUpdate;               /* 58 */
extern const fvError fpieDelNoPropObjHandle;         /* 62 */
extern const fvError fpieDelNoPropObjUpdate;         /* 63 */
extern const fvError fpieVTable;                     /* 69, "%s": what could not be called */
extern const fvError fpieNewVersInit;                /* 86 */
extern const fvError fpieContLookupMethod;           /* 19 */
extern const fvError fpieLookupKeyStr;               /* 74 */
extern const fvError fpieLookupKeyFDScope;           /* 75 */
extern const fvError fpieLookupScope;                /* 76, "%s": "named" or "keyed" */
extern const fvError fpieLookupKeyAPScope;           /* 322 */
extern const fvError fpieScopeHandleNotValid;        /* 907 */
extern const fvError fpieAssocOne;                   /* 101 */
extern const fvError fpieAddAssocUpdate;             /* 102 */
extern const fvError fpieShortAssocOutsideContainer; /* 108 */
extern const fvError fpieAssocItrInit;               /* 111 */
extern const fvError fpieKeyTypeNotValid;            /* 911 */
extern const fvError fpieVArraySizeZero;             /* 91, "%u": the index */
extern const fvError fpieVArrayBound;       /* 92, "%u" "%u": last valid index, the index */
extern const fvError fpieUpdateVArray;      /* 93 */
extern const fvError fpieDeleteVArray;      /* 94 */
extern const fvError fpieSetCont;           /* 132 */
extern const fvError fpieCopyObj;           /* 141, "%s": what cannot be copied */
extern const fvError fpieMoveObj;           /* 142, "%s": what cannot be moved */
extern const fvError fpieVirtualFunc;       /* 143, "%s": the virtual function */
extern const fvError fpieNewMark;           /* 136 */
extern const fvError fpieMark;              /* 137 */
extern const fvError fpieFindMark;          /* 138 */
extern const fvError fpieHLoop;             /* 139, "0x%lx": the handle's address */
extern const fvError fpieDelObjNullPtr;     /* 148 */
extern const fvError fpieDelObjPersPtr;     /* 149 */
extern const fvError fpieRefAnyBadType;     /* 351 */
extern const fvError fpieOpenCont_DBH;      /* 52, "%s" "%s": container name, database handle */
extern const fvError fpieCloseOC;           /* 68 */
extern const fvError fpieRefreshOpenHandle; /* 166 */
extern const fvError fpieFDIDNotValid;      /* 904, "%d": the number */
extern const fvError fpieDBIDNotValid;      /* 905, "%d": the number */
extern const fvError fpieAPIDNotValid;      /* 340, "%d": the number */
extern const fvError fpieHandleNotValid;    /* 906 */
extern const fvError fpieOpenModeNotValid;  /* 908 */
extern const fvError flmeDLopen;            /* 3911, file name, dlerror text */
extern const fvError flmeDLsym;             /* 3912, symbol, file name, dlerror text */
/* Iterators. */
extern const fvError fpieContItrInit;      /* 112 */
extern const fvError fpieContScanItrInit;  /* 113 */
extern const fvError fpieFDItrInit;        /* 114 */
extern const fvError fpieFDScanItrInit;    /* 115 */
extern const fvError fpieDBItrInit;        /* 116 */
extern const fvError fpieDBScanItrInit;    /* 117 */
extern const fvError fpieFDForAPsItrInit;  /* 325 */
extern const fvError fpieNameScopeItrInit; /* 118 */
extern const fvError fpieNextVersItrInit;  /* 119 */
extern const fvError fpieNameObjItrInit;   /* 120 */
extern const fvError fpieFDItrInit_C;      /* 151, "%d": the federated database's number */
extern const fvError fpieDBItrInit_C;      /* 152, "%d": the database's number */
extern const fvError fpieContItrMode;      /* 154 */
extern const fvError fpieFDItrMode;        /* 155 */
extern const fvError fpieDBItrMode;        /* 156 */
extern const fvError fpieNameScopeItrMode; /* 157 */
extern const fvError fpieNameObjItrMode;   /* 158 */
extern const fvError fpieNextVersItrMode;  /* 159 */
extern const fvError fpieFDForAPsItrInit_C;   /* 326, "%d": the federated database's number */
extern const fvError fpieFDForAPsItrMode;     /* 327 */
extern const fvError fpieAPForDBsItrInit_C;   /* 329, "%d": the partition's number */
extern const fvError fpieAPForDBsItrMode;     /* 330 */
extern const fvError fpieAPForContsItrInit_C; /* 332, "%d": the partition's number */
extern const fvError fpieAPForContsItrMode;   /* 333 */
extern const fvError fpieScanAP;           /* 334 */
/* The object database of the ODMG classes. */
extern const fvError fpieObjectAlreadyNamed; /* 352 */
/* Dates and times. */
extern const fvError fpieGetTimeOfDayError;    /* 356, "%s": the call that failed */
extern const fvError fpieLocalTimeError;       /* 357, "%s": the call that failed */
extern const fvError fpiTimeInvalidHour;       /* 358 */
extern const fvError fpiTimeInvalidMinute;     /* 359 */
extern const fvError fpiTimeInvalidSecond;     /* 360 */
extern const fvError fpiDateInvalidDayOfYear;  /* 361 */
extern const fvError fpiDateInvalidMonth;      /* 362 */
extern const fvError fpiDateInvalidDayOfMonth; /* 363 */
/* The XA interface. */
extern const fvError fpieXAunInit;  /* 391 */
extern const fvError fpieXAtruncID; /* 393, "%ld" x3: formatID, gtrid_length, bqual_length */
/* Persistent creation and deletion. */
extern const fvError fpieUint16Limit;         /* 8, "%s" "%d": what, the number */
extern const fvError fpieFDHandleNotValid;    /* 23 */
extern const fvError fpieDBHandleNotValid;    /* 39 */
extern const fvError fpieNearFD;              /* 53 */
extern const fvError fpieNearHandle;          /* 54 */
extern const fvError fpieDelObjNullH;         /* 56 */
extern const fvError fpieDelNoPropObjNullH;   /* 61 */
extern const fvError fpieDelNoPropMeta;       /* 66 */
extern const fvError fpieNewKeyStr;           /* 71 */
extern const fvError fpieNewKeyFDScope;       /* 72 */
extern const fvError fpieNewKeyScope;         /* 73 */
extern const fvError fpieKeyMetaObj;          /* 77 */
extern const fvError fpieNearHandleNull;      /* 146 */
extern const fvError fpieNewCont;             /* 150, "%s": the class name */
extern const fvError fpieAPHandleNotValid;    /* 303 */
extern const fvError fpieNewAP_FDH;           /* 300, "%s" "%s": name, the FD handle's id */
extern const fvError fpieOpenAP_FDH;          /* 302, as 300 */
extern const fvError fpieCloseAP;             /* 304, "%s": the partition's name */
extern const fvError fpieDeleteAP;            /* 305, "%s": the partition's name */
extern const fvError fpieAPptr;               /* 306 */
extern const fvError fpieAPValueTooLong;      /* 307, "%s" "%d": the getter, its buffer's size */
extern const fvError fpieAPForDBsItrInit;     /* 328 */
extern const fvError fpieAPForContsItrInit;   /* 331 */
extern const fvError fpieOfflineModeNotValid; /* 914 */
extern const fvError fpieNearAP;              /* 320 */
extern const fvError fpieNewKeyAPScope;       /* 321 */
/* Federated-database and database handles. */
extern const fvError fpieOpenFDfile;    /* 24, "%s" "%s": boot file, "reading" / "updating" */
extern const fvError fpieCloseFD;       /* 25, "%s": the federation's name */
extern const fvError fpieDeleteFD;      /* 26, "%s" */
extern const fvError fpieLockFD;        /* 27, "%s" */
extern const fvError fpieUnlockFD;      /* 28, "%s" */
extern const fvError fpieFDptr;         /* 30 */
extern const fvError fpieNewDB_FDH;     /* 36, "%s" "%s": database name, handle "#a-b-c-d" */
extern const fvError fpieReplaceDB_FDH; /* 37, as 36 */
extern const fvError fpieOpenDB_FDH;    /* 38, as 36 */
extern const fvError fpieCloseDB;       /* 40, "%s": the database's name */
extern const fvError fpieDeleteDB;      /* 41, "%s" */
extern const fvError fpieLockDB;        /* 42, "%s" */
extern const fvError fpieUnlockDB;      /* 43, "%s" */
extern const fvError fpieDBptr;         /* 45 */
extern const fvError fpieRange;         /* 46, "%d" "%d": lowest and highest id */
extern const fvError fpieReplaceObj;    /* 51 */
/* Locks, check-out and versions through handles. */
extern const fvError fpieGetDefVersGene;   /* 81 */
extern const fvError fpieGetDefVersAssoc;  /* 83, "%s": the genealogy object's identifier */
extern const fvError fpieGetPrevVersOpen;  /* 84 */
extern const fvError fpieGetPrevVersAssoc; /* 85 */
extern const fvError fpieLockModeNotValid; /* 909 */
extern const fvError fpieVersModeNotValid; /* 910 */
/* Associations through the C interface. */
extern const fvError fpieSubAssocUpdate; /* 105 */
extern const fvError fpieGetAssoc;     /* 106 */
extern const fvError fpieAssocShape;   /* 107, "%s": what could not be done */
extern const fvError fpieAssocItrMode; /* 153 */
/* Index key fields and descriptions. */
extern const fvError fpieArrayKeyFieldNotPermitted; /* 182, "%s" "%s": path, class name */
extern const fvError fpieTypeKeyFieldNotPermitted;  /* 183, "%s" "%s": path, class name */
extern const fvError fpieIndexFieldOutOfBounds;     /* 184 */
extern const fvError fpieNoClassFound;              /* 185, "%d": the type number */
extern const fvError fpieDuplicateIndex;            /* 186 */
extern const fvError fpieNoIndexToDropInContainer;  /* 187 */
extern const fvError fpieIndexTypeTooSpecific;      /* 188 */
extern const fvError fpieLookupKey;                 /* 193 */
extern const fvError fpieNoKeyFieldForIndex;        /* 189 */
extern const fvError fpieDomainNotValid;            /* 190 */
extern const fvError fpieKeyFieldName;              /* 194, "%s": the path */
extern const fvError fpieMaxStrlen;                 /* 197 */
extern const fvError fpieInconsistKeyForIndex;      /* 198 */
extern const fvError fpieKeyFieldNotValid;          /* 191 */
extern const fvError fpieSameKeyField;              /* 192, "%d" "%s": type number, member path */
extern const fvError fpieDescInconsistWField;       /* 200 */
/* The persistent hash map. */
extern const fvError fpieMapElemName;  /* 171 */
extern const fvError fpieMapRefEnable; /* 172 */
extern const fvError fpieMapAdd;       /* 173, "%s": the name */

template <class T> class fpiHandle;
class fvObj;

/* Signals the record at the level with the handle (or null) and the
 * record's format arguments through the session's error handler; returns
 * the handler's result. */
int fvSignal(fvErrorLevel level, const fvError &record, const fpiHandle<fvObj> *handle, ...);
/* The same with the handle by value; the copy (and any open reference it
 * took) is given back after the signal. */
int fvSignal(fvErrorLevel level, const fvError &record, fpiHandle<fvObj> handle, ...);

/* Sets the error-context text of the current session's error block (null
 * clears it); the text must outlive its use. Operations use
 * fpiOperationScope instead, so that their name does not outlive them. */
void fpiSetOperation(const char *text);

/* An operation's error-context text for as long as the operation runs.
 * Every public operation of the interfaces makes one first: messages
 * signalled meanwhile carry its name, and when it returns (or an
 * exception leaves it) the text of the operation that called it comes
 * back, none outside every operation, so that a later, different call's
 * messages do not carry a name that is no longer running. The scope also
 * brackets the kernel call (fsmEnterCall): when the outermost operation
 * returns, the system abort a failure owes runs; when an exception leaves
 * it, the abort stays owed for the transaction's commit or abort. */
class fpiOperationScope {
public:
    explicit fpiOperationScope(const char *text);
    ~fpiOperationScope();
    fpiOperationScope(const fpiOperationScope &) = delete;
    fpiOperationScope &operator=(const fpiOperationScope &) = delete;

private:
    fehSessionData *block_; /* the session's block on entry, or null */
    const char *saved_;     /* its text on entry */
    int exceptions_;        /* exceptions in flight on entry */
};
/* fvThrowException on the current session's error block. */
void fpiThrow(void);

/* The words of the interface's error paths, on a handle's fomHandle (or
 * null): refuse signals the record at level 2 and returns the handler's
 * result, raising nothing; report also raises pending errors when the
 * handler answered 0; fail raises what a lower layer signalled and returns
 * 0. */
template <class... Args>
int fpiRefuse(const fvError &record, const void *handle, Args... arguments) {
    return fciSignal(fvErrorLevelError, &record, handle, arguments...);
}
template <class... Args>
int fpiReport(const fvError &record, const void *handle, Args... arguments) {
    const int r = fciSignal(fvErrorLevelError, &record, handle, arguments...);
    if (r == 0) fpiThrow();
    return r;
}
inline int fpiFail() {
    fpiThrow();
    return 0;
}

/* While it lives, the errors signalled in the session are neither shown
 * nor kept for exceptions: the null handler is installed and the pending
 * records signalled meanwhile are dropped. For probes that answer "no"
 * instead of signalling. */
class fpiQuietScope {
public:
    fpiQuietScope();
    ~fpiQuietScope();
    fpiQuietScope(const fpiQuietScope &) = delete;
    fpiQuietScope &operator=(const fpiQuietScope &) = delete;

private:
    fvErrorHandler saved_;
    uint32_t pending_;
    bool active_;
};

/* For its lifetime the session's error handler is the null handler, which
 * shows and records nothing (the previous one is saved in the error block
 * and put back). Used by the probing operations that answer "none"
 * instead of signalling. */
class fpiNullHandlerScope {
public:
    fpiNullHandlerScope();
    ~fpiNullHandlerScope();
    fpiNullHandlerScope(const fpiNullHandlerScope &) = delete;
    fpiNullHandlerScope &operator=(const fpiNullHandlerScope &) = delete;

private:
    fvErrorHandler saved_;
    bool active_;
};

#endif
