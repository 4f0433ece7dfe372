# The Smalltalk binding's entry points: name, result, arguments.
# Words: void, int (32-bit signed), uint (32-bit unsigned), ptr (an
# address: context, record, cell, text, buffer or callback). An 8-bit or
# 16-bit argument is an int. Each section keeps its own block.

# Shared
stglueRecordSize int int

# Contexts, threads and transactions
fvcInit ptr int int int int
stglueInitThread ptr int int int
stglueNewContext ptr int int
fvSwitchThread void ptr
stglueTermThread void ptr
stglueExitCleanup void
stglueGetVersion ptr
stglueAllowTransitionalAssocChanges void
stglueRegErrorHandler ptr ptr ptr
stglueNewFciHandle ptr ptr
stglueDeleteFciHandle void ptr ptr
stglueStartTrans int ptr int int int ptr int ptr
stglueCommitTrans int ptr ptr
stglueCommitHoldTrans int ptr ptr
stglueCommitDowngradeTrans int ptr int ptr
stglueAbortTrans int ptr ptr
stglueIsTransActive int ptr

# Settings, statistics and the lock server
stglueNoLock int ptr
stglueSetLockWait int int ptr
stglueSetHotMode int int ptr
stglueSetRpcTimeout int int ptr
stglueLocalHostName ptr ptr
stglueGetStats int ptr ptr
stglueFsmGetStats int ptr ptr
stglueFomGetStats int ptr ptr
stglueRunStatus int int int ptr
stglueFciRunStatus int ptr
stglueSetDIZUsage int int
stglueFV_FD_BOOT ptr
stglueCheckLS int ptr
stglueStartInternalLS int
stglueStopInternalLS int int int

# Objects, handles and associations
stglueCreateObj int uint uint uint ptr ptr
stglueCreateObjPtr ptr uint ptr ptr ptr
stglueOpenObj int ptr uint ptr
stglueUpdateObj int ptr ptr
stglueCloseObj int ptr ptr
stglueGetObjOpenMode int ptr ptr
stglueIsObjValid int ptr ptr
stglueGetObjPtr ptr ptr ptr
stglueGetObject ptr ptr uint uint ptr
stglueGetObject2 ptr ptr uint uint uint ptr
stglueDelete int uint uint ptr
stglueDeleteCont int uint uint ptr
stglueMoveObj int ptr ptr ptr
stglueCopyObj int ptr ptr ptr ptr
stglueLockNoPropObj int ptr int ptr
stglueLockObj2 int uint uint int ptr
stglueCheckInObj int ptr ptr
stglueCheckOutObj int ptr int ptr
stglueObjContainedIn int ptr ptr ptr
stglueReplaceObjType int uint ptr ptr
stglueReplaceObjType2 int uint uint uint ptr
stglueGetObjTypeN uint ptr ptr
stglueIsKindOf int uint uint uint ptr
stglueTypeName ptr uint uint ptr
stglueTypeName2 ptr uint uint uint ptr
stglueSetHandleOidByParts ptr ptr uint uint ptr
stglueSetHandleOidByPartsPlus uint ptr uint uint ptr
stglueSetHandleOidByParts2 ptr ptr uint uint uint ptr
stglueSetHandleOidByPartsPlus2 uint ptr uint uint uint ptr
stglueSetHandleObjectNumber ptr ptr uint ptr
stglueSetHandlePageSlot ptr ptr uint uint ptr
stglueGetHandleContainerNumber uint ptr ptr
stglueGetHandleObjectNumber uint ptr ptr
stglueGetHandlePageNumber uint ptr ptr
stglueGetHandleSlotNumber uint ptr ptr
stglueGetOC uint ptr ptr
stglueGetOidContainerNumber uint ptr ptr
stglueGetOidObjectNumber uint ptr ptr
stglueSetOidObjectNumber void ptr uint ptr
stglueNameObj int ptr ptr ptr ptr
stglueUnnameObj int ptr ptr ptr ptr
stglueGetObjName ptr ptr ptr ptr
stglueLookupObj int ptr ptr uint ptr ptr
stglueLookupKeyObj int ptr ptr uint ptr uint ptr
stglueNameScopeItrInit int ptr ptr ptr
stglueNameScopeItrNext int ptr ptr
stglueNameObjItrInit int ptr ptr ptr
stglueNameObjItrNext int ptr ptr
stglueGetObjDefaultVers int ptr ptr ptr
stglueSetObjDefaultVers int ptr ptr
stglueGetObjPrevVers int ptr ptr ptr
stglueSetObjVersStatus int ptr uint ptr
stglueAddAssoc int ptr uint ptr ptr
stglueSetAssoc int ptr uint ptr ptr
stglueSubAssoc int ptr uint ptr ptr
stglueDelAssoc int ptr uint ptr
stglueFindAssoc int ptr uint ptr uint ptr
stglueIsAssocExist int ptr uint ptr ptr
stglueAssocItrInit int ptr uint uint ptr ptr
stglueAssocItrNext int ptr ptr

# Partitions, images and replication

# Indexes and scans
fsgNextIndexIterator int ptr
stglueNextIndexIterator int ptr ptr
fsgGetIndexIteratorHandle int ptr ptr
stglueGetIndexIteratorHandle int ptr ptr ptr
fsgDeleteIndexIterator int ptr
stglueDeleteIndexIterator int ptr ptr
fsgInitScanContainerIndex ptr ptr uint ptr uint uint
stglueInitScanContainerIndex ptr ptr uint ptr uint uint ptr
fsgInitScanDbIndex ptr uint uint ptr uint uint
stglueInitScanDbIndex ptr uint uint ptr uint uint ptr
fsgInitScanFDIndex ptr uint uint ptr uint uint
stglueInitScanFDIndex ptr uint uint ptr uint uint ptr
stglueFDScanItrInitNew ptr uint uint uint ptr
fsgInitPredicateScanAssociation ptr ptr uint uint ptr uint uint
stglueInitPredicateScanAssociation ptr ptr uint uint ptr uint uint ptr
stglueCreateContainerIndex int ptr ptr uint ptr int ptr
stglueCreateDBIndex int uint ptr uint ptr int ptr
stglueCreateFDIndex int uint ptr uint ptr int ptr
stglueDeleteContainerIndex void ptr ptr ptr
stglueDeleteDBIndex void uint ptr ptr
stglueDeleteFDIndex void uint ptr ptr
stglueHasContainerIndex int ptr ptr ptr
stglueHasDBIndex int uint ptr ptr
stglueHasFDIndex int uint ptr ptr
stglueUpdateIndexes void uint uint ptr
stglueUseIndex int int ptr
stglueKeepGlobalIndicesOpen int ptr

# Containers, databases and the federated database

# Variable-size arrays, strings and string hashes
stVArray_clear void ptr uint int int
stglueVArray_clear void ptr uint int int ptr
stglueNewVar ptr ptr uint uint ptr
stglueResizeVar ptr ptr uint uint ptr
stglueHandleVArray ptr ptr uint uint ptr
stglueHandleVArray2 ptr ptr uint uint ptr ptr
stglueGetVar ptr ptr uint uint ptr
stglueGetVArraySize uint ptr ptr
stglueUpdateVArray int ptr ptr
fsgIsVArrayExist int ptr
stglueIsVArrayExist int ptr ptr
stglueGetVString int ptr ptr ptr
stglueGetVStringNew ptr ptr ptr
stglueGetFvSTString int ptr ptr ptr
stglueResizeFvSTString void ptr ptr uint ptr
fsgStringHash int ptr
fsgStringHashWithSize int ptr int
