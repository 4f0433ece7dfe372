# The Smalltalk binding's entry points: name, result, arguments.
# Words: void, int (32-bit signed), uint (32-bit unsigned), ptr (an
# address: context, record, cell, text, buffer or callback). An 8-bit or
# 16-bit argument is an int. Each section keeps its own block.

# Shared
# An entry with C++ linkage is listed as name@symbol: the name declared in
# fvst.h, then the mangled symbol the library exports and a caller binds.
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
fsgAPDelete int uint
stglueAPDelete int uint ptr
fsgAPClose int uint
fsgAPIsAvailable int uint
stglueAPIsAvailable int uint ptr
fsgAPIsAvaliable int uint
fsgAPOpenMode int uint
stglueAPOpenMode int uint ptr
fsgAPUpdate int uint
stglueAPUpdate int uint ptr
stglueAPReturnAll int uint ptr
fsgDBChangePartition int uint uint
stglueDBChangePartition int uint uint ptr
fsgDBContainingPartition int uint
stglueDBContainingPartition int uint ptr
fsgContControlledBy int ptr
stglueContControlledBy int ptr ptr
fsgContReturnControl int ptr
stglueContReturnControl int ptr ptr
fsgContTransferControl int ptr uint
stglueContTransferControl int ptr uint ptr
fsgDBIsAvailable int uint
stglueDBIsAvailable int uint ptr
fsgDBIsReplicated int uint
stglueDBIsReplicated int uint ptr
fsgDBNumImages int uint
stglueDBNumImages int uint ptr
fsgDBHasImageIn int uint uint
stglueDBHasImageIn int uint uint ptr
fsgDBIsImageAvailable int uint uint
stglueDBIsImageAvailable int uint uint ptr
fsgDBGetImageFileName ptr uint uint
stglueDBGetImageFileName ptr uint uint ptr
fsgDBGetImageHostName ptr uint uint
stglueDBGetImageHostName ptr uint uint ptr
fsgDBGetImagePathName ptr uint uint
stglueDBGetImagePathName ptr uint uint ptr
fsgDBGetImageWeight int uint uint
stglueDBGetImageWeight int uint uint ptr
fsgDBSetImageWeight void uint uint uint
stglueDBSetImageWeight void uint uint uint ptr
fsgDBGetTieBreaker int uint
stglueDBGetTieBreaker int uint ptr
fsgDBSetTieBreaker void uint uint
stglueDBSetTieBreaker void uint uint ptr
fsgDBReplicate void uint uint ptr ptr uint
stglueDBReplicate void uint uint ptr ptr uint ptr
stglueDBReplicate2 void uint uint uint ptr
fsgDBDeleteImage void uint uint int
stglueDBDeleteImage void uint uint int ptr
fsgInitContainerItr ptr uint int int
stglueInitContainerItr ptr uint int int ptr
fsgInitAPForDBsItr ptr uint int
stglueInitAPForDBsItr ptr uint int ptr
fsgInitAPForContsItr ptr uint int
stglueInitAPForContsItr ptr uint int ptr
fsgInitDBImageInAPItr ptr uint
stglueInitDBImageInAPItr ptr uint ptr
stglueNewAP int uint ptr ptr ptr ptr ptr ptr ptr ptr ptr
stglueCreateDBinAP int uint uint ptr uint uint ptr ptr uint uint ptr
stglueOpenAP int uint ptr int ptr
stglueIsAPExist int uint ptr ptr
stglueIsAPValid int uint ptr
stglueGetAPName ptr uint ptr
stglueGetAPLockServerHost ptr uint ptr
stglueGetAPSysDBFileHost ptr uint ptr
stglueGetAPSysDBFilePath ptr uint ptr
stglueGetAPBootFileHost ptr uint ptr
stglueGetAPBootFilePath ptr uint ptr
stglueGetAPJnlDirHost ptr uint ptr
stglueGetAPJnlDirPath ptr uint ptr
stglueChangeAP int uint ptr ptr ptr ptr ptr ptr ptr ptr
stglueMarkAPOffline int uint ptr
stglueMarkAPOnline int uint ptr
stglueIsAPOffline int uint ptr
stglueReturnAllAP int uint ptr
stglueTransferControlDB int uint uint ptr
stglueReturnControlDB int uint ptr
stglueTransferControlContObj int ptr uint ptr
sglueReturnControlContObj int ptr ptr
stglueContObjControlledBy int ptr ptr
stglueDBControlledBy int uint ptr
stglueFDControlledBy int uint ptr
stglueGetFDBootAP int uint ptr
stglueFDForAPsItrInit int uint int ptr ptr
stglueFDForAPsItrNext int ptr ptr
stglueAPForDBsItrInit int uint int ptr ptr
stglueAPForDBsItrNext int ptr ptr
stglueAPForContsItrInit int uint int ptr ptr
stglueAPForContsItrNext int ptr ptr
stglueDumpCatalog int uint ptr uint int ptr
fsgFvGetOfflineMode int
stglueFvGetOfflineMode int ptr
stglueFvSetOfflineMode int int ptr
stglueEnableNonQuorumRead int uint ptr
stglueDisableNonQuorumRead int uint ptr
stglueIsNonQuorumReadEnabled int uint ptr
stglueNegotiateDBView int uint int ptr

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
stglueLockFD int uint int ptr
stglueGetFDName ptr uint ptr
stglueGetFDLockServerName ptr uint ptr
stglueGetFDPageSize int uint ptr
stglueGetFDOpenMode int uint ptr
stglueSetHandleByFDID ptr ptr uint ptr
stglueChangeFD int uint ptr ptr uint ptr ptr
stglueTidyFD int uint ptr ptr
stglueFDItrInit int uint int ptr ptr
stglueFDItrNext int ptr ptr
stglueFDScanItrInit int uint uint int ptr ptr
stglueFDScanItrNext int ptr ptr
stglueNewDB int uint ptr uint uint ptr ptr uint uint ptr
stglueOpenDB int uint ptr int ptr
stglueDeleteDB int uint ptr
stglueIsDBExist int uint ptr ptr
stglueIsDBValid int uint ptr
stglueGetDBName ptr uint ptr
stglueGetDBHostName ptr uint ptr
stglueGetDBFileName ptr uint ptr
stglueGetDBOpenMode int uint ptr
stglueGetDBId int ptr ptr
stglueSetHandleByDBID ptr ptr uint ptr
stglueSetHandleByAPID ptr ptr uint ptr
stglueIsReadOnly int uint ptr
stglueSetReadOnly void uint int ptr
stglueChangeDB int uint ptr ptr ptr ptr ptr
stglueDBItrInit int uint int ptr ptr
stglueDBItrNext int ptr ptr
stglueDBScanItrInit int uint uint int ptr ptr
stglueDBScanItrNext int ptr ptr
stglueCreateContObj int uint ptr ptr uint uint uint ptr ptr
stglueOpenContObj int uint ptr int ptr ptr
stglueCloseContObj int ptr int ptr
stglueIsContObjExist int uint ptr ptr
stglueIsContObjExistOpen int uint ptr int ptr ptr
stglueGetDefaultContObj int uint ptr ptr
stglueGetDefaultContObjOpen int uint int ptr ptr
stglueGetContObjName ptr ptr ptr
stglueContObjContainedIn int ptr ptr
stglueIsContObjUpdated int ptr ptr
stglueContScanItrInit int ptr uint int ptr ptr
stglueContScanItrNext int ptr ptr
stglueRefreshOpen int ptr int ptr
stglueContNumPhysicalPages int ptr ptr
stglueContNumLogicalPages int ptr ptr
stglueGetContObjTimestamp int ptr ptr
stglueGetContHandle int uint ptr ptr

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

# Schemas and schema references
stglueSchemaRef ptr ptr
stglueSchemaRefDelete void ptr ptr
ftiSchemaRef_make void ptr
stglueSchemaRef_make void ptr ptr
ftiSchemaRef_fromHandle ptr ptr ptr
stglueSchemaRef_fromHandle ptr ptr ptr ptr
ftiSchemaRef_close void ptr
stglueSchemaRef_close void ptr ptr
ftiSchemaRef_findName int ptr ptr int
stglueSchemaRef_findName int ptr ptr int ptr
ftiSchemaRef_findNumber int ptr uint int
stglueSchemaRef_findNumber int ptr uint int ptr
ftiSchemaRef_create int ptr ptr uint uint uint
stglueSchemaRef_create int ptr ptr uint uint uint ptr
ftiSchema_schemaName ptr ptr
stglueSchema_schemaName ptr ptr ptr
ftiSchema_schemaNumber uint ptr
stglueSchema_schemaNumber uint ptr ptr
ftiSchema_currentClassNumber uint ptr
stglueSchema_currentClassNumber uint ptr ptr
ftiSchema_currentAssocNumber uint ptr
ftiSchema_nextAssocNumber uint ptr uint
stglueSchema_nextAssocNumber uint ptr uint ptr

# Class references, class loading and the runtime schema
stglueClassRefCreate ptr ptr
stglueClassRefDelete void ptr ptr
ftiClassRef_close void ptr
ftiClassRef_fromHandle void ptr ptr
stglueClassRef_fromHandle void ptr ptr ptr
ftiClassRef_create int ptr ptr ptr uint int
stglueClassRef_create int ptr ptr ptr uint int ptr
stglueClassRef_findName int ptr ptr ptr int int ptr
stglueClassRef_findNumber int ptr uint ptr int ptr
stglueClassRef_findNumberNoSchema int ptr uint ptr
ftiClassRef_findNameNoSchema int ptr ptr
ftiClassRef_findShape int ptr uint
stglueClassRef_findShape int ptr uint ptr
ftiClassRef_access int ptr int
ftiClassRef_change int ptr uint ptr ptr
stglueClassRef_change int ptr uint ptr ptr ptr
ftiClassRef_memberDescName ptr ptr ptr ptr
ftiClassRef_memberDescID ptr ptr uint ptr
ftiClassRef_loadClass uint ptr ptr
ftiClassRef_closeAndReload uint ptr ptr
stglueClassUpdateListCreate ptr ptr
ftiClassRef_initUpdateList void ptr
ftiClassRef_clearUpdateList void ptr
ftiClassRef_updateRuntimeSchema2 int ptr ptr
ftiClassRef_updateRuntimeType2 int uint ptr
stglueClassRef_updateRuntimeType2 int uint ptr ptr
ftiClassRef_removeFromRuntimeSchema2 int ptr uint
stglueClassRef_removeFromRuntimeSchema2 int ptr uint ptr
stglueClassToShape int ptr ptr
stglueShapeSize int uint ptr
stglueClassMemberOffset int ptr ptr ptr
stglueClassMemberOffsetByShapeN int uint ptr ptr

# Class descriptions
ftiClass_className ptr ptr
stglueClass_className ptr ptr ptr
ftiClass_versionNumber int ptr
stglueClass_versionNumber int ptr ptr
ftiClass_fullName ptr ptr
ftiClass_classNumber uint ptr
stglueClass_classNumber uint ptr ptr
stglueClass_shapeNumber uint ptr ptr
ftiClass_classType int ptr
stglueClass_isPersistent int ptr ptr
ftiClass_isUndefined int ptr
stglueClass_isUndefined int ptr ptr
ftiClass_mustBePersistent int ptr
stglueClass_mustBePersistent int ptr ptr
ftiClass_highestID uint ptr
stglueClass_highestID uint ptr ptr
ftiClass_memberCount uint ptr
stglueClass_memberCount uint ptr ptr
ftiClass_testFlag int ptr uint
stglueClass_size uint ptr ptr
ftiClass_alignment uint ptr
stglueClass_alignment uint ptr ptr
ftiClass_alignmentMask uint ptr
ftiClass_setNonPersistent int ptr
ftiClass_setFlag void ptr uint
ftiClass_resetFlag void ptr uint
stglueClass_setUndefined void ptr int ptr
ftiClass_addMemberBeforeName int ptr ptr ptr
ftiClass_addMemberBeforeID int ptr ptr uint
ftiClass_addMemberAfterName int ptr ptr ptr
stglueClass_addMemberAfterID int ptr ptr uint ptr
ftiClass_deleteMemberID int ptr uint
ftiClass_deleteMemberName int ptr ptr
ftiClass_memberTypePos int ptr int
ftiClass_memberTypeName int ptr ptr
ftiClass_memberTypeID int ptr uint
ftiClass_memberPos ptr ptr int
stglueClass_memberPos ptr ptr int ptr
stglueClass_memberName ptr ptr ptr ptr
stglueClass_memberID ptr ptr uint ptr
ftiClass_basicPos ptr ptr int
ftiClass_basicName ptr ptr ptr
ftiClass_basicID ptr ptr uint
stglueEmbeddedAtPos ptr ptr int ptr
ftiClass_embeddedName ptr ptr ptr
ftiClass_embeddedID ptr ptr uint
ftiClass_biAssocPos ptr ptr int
ftiClass_biAssocName ptr ptr ptr
ftiClass_biAssocID ptr ptr uint
ftiClass_uniAssocPos ptr ptr int
ftiClass_uniAssocName ptr ptr ptr
ftiClass_uniAssocID ptr ptr uint
ftiClass_varrayBasicPos ptr ptr int
ftiClass_varrayBasicName ptr ptr ptr
ftiClass_varrayBasicID ptr ptr uint
ftiClass_varrayStructPos ptr ptr int
ftiClass_varrayStructName ptr ptr ptr
ftiClass_varrayStructID ptr ptr uint
ftiClass_varrayOidPos ptr ptr int
ftiClass_varrayOidName ptr ptr ptr
ftiClass_varrayOidID ptr ptr uint
ftiClass_oidPos ptr ptr int
ftiClass_oidName ptr ptr ptr
ftiClass_oidID ptr ptr uint
ftiClass_methodPos ptr ptr int
ftiClass_methodName ptr ptr ptr
ftiClass_methodID ptr ptr uint

# Member descriptors
stglueBasicDesc_create ptr ptr int uint int uint int ptr
stglueOidDesc_create ptr ptr uint int uint int uint int ptr
stglueEmbeddedDesc_create ptr ptr uint int uint int uint int ptr
stglueAssocDesc_createUni ptr ptr uint uint int int int int int int int uint int ptr
stglueAssocDesc_createBi ptr ptr uint uint int uint int int int int int int int int int uint int ptr
stglueBasicDescDelete void ptr ptr
stglueOidDescDelete void ptr ptr
stglueEmbeddedDescDelete void ptr ptr
stglueAssocDesc_deleteUni void ptr ptr
stglueAssocDesc_deleteBi void ptr ptr
ftiMember_memberName ptr ptr
stglueMember_memberType int ptr ptr
stglueMember_visibility int ptr ptr
stglueVovMember_memberID uint ptr ptr
stglueVovMember_position int ptr ptr
stglueVovMember_isInternal int ptr ptr
stglueMember_isPhysical int ptr ptr
ftiBasicDesc_baseType int ptr
ftiBasicDesc_arraySize uint ptr
ftiOidDesc_referencedClass uint ptr
ftiOidDesc_isShortOid int ptr
ftiOidDesc_arraySize uint ptr
stglueEmbeddedDesc_embeddedShape uint ptr ptr
stglueEmbeddedDesc_isSuperclass int ptr ptr
ftiEmbeddedDesc_arraySize uint ptr
stglueEmbeddedDesc_embeddedClass uint ptr ptr
stglueAssocDesc_assocNum uint ptr ptr
stglueAssocDesc_encodedAssocNum uint ptr ptr
stglueAssocDesc_otherClass uint ptr ptr
stglueAssocDesc_isDefined int ptr ptr
stglueAssocDesc_toMany int ptr ptr
stglueAssocDesc_inlineMode int ptr ptr
stglueAssocDesc_copyMode int ptr ptr
stglueAssocDesc_versioning int ptr ptr
ftiAssocDesc_propagation int ptr
ftiAssocDesc_inhibit int ptr
ftiBiAssocDesc_direction int ptr
stglueBiAssocDesc_otherMember uint ptr ptr
stglueBiAssocDesc_otherToMany int ptr ptr

# Member tags and integer arrays
ftiSetMemberBoolean void ptr int
stglueSetMemberBoolean void ptr int ptr
ftiSetMemberChar void ptr int
stglueSetMemberChar void ptr int ptr
ftiIsMemberBoolean int ptr int
stglueIsMemberBoolean int ptr int ptr
ftiIsMemberChar int ptr int
stglueIsMemberChar int ptr int ptr
stglueInitIntVArray ptr ptr
fti_initIntVArray void ptr
fti_fetchIntVArray uint ptr uint

# Variable-array descriptors and handle utilities
stglueVArrayBasicDesc_create ptr ptr int uint int uint int uint int ptr
stglueVArrayStructDesc_create ptr ptr uint uint int uint int uint int ptr
stglueVArrayOidDesc_create ptr ptr uint int uint int uint int uint int ptr
stglueVArrayBasicDescDelete void ptr ptr
stglueVArrayStructDescDelete void ptr ptr
stglueVArrayOidDescDelete void ptr ptr
ftiVArrayDesc_isLVArray int ptr
ftiVArrayDesc_elementArraySize uint ptr
ftiVArrayDesc_varrayArraySize uint ptr
ftiVArrayBasicDesc_elementType int ptr
ftiVArrayStructDesc_elementShape uint ptr
stglueVArrayStructDesc_elementClass uint ptr ptr
stglueVArrayOidDesc_referencedClass uint ptr ptr
stglueVArrayOidDesc_isShortOid int ptr ptr
fvSetId void ptr ptr ptr
fvHandleString ptr ptr
fvciIsHandleExist int uint ptr

# Schema entries with C++ linkage
ftiClassRef_make@_Z16ftiClassRef_makeP11ftiClassRef ptr ptr
ftiOidDesc_create@_Z17ftiOidDesc_createPcjcj13ftiVisibilityjcP10ftiOidDesc void ptr uint int uint int uint int ptr
ftiEmbeddedDesc_embeddedClass@_Z29ftiEmbeddedDesc_embeddedClassP15ftiEmbeddedDesc uint ptr
ftiVArrayStructDesc_elementClass@_Z32ftiVArrayStructDesc_elementClassP19ftiVArrayStructDesc uint ptr
fvSetHandle@_Z11fvSetHandleP12ftiObjectRefP13ftiMemberDescP9fpiHandleI5fvObjE void ptr ptr ptr

# Persistent collections
stglueCreateTreeSet uint uint uint uint uint int uint uint uint uint ptr
stglueCreateTreeMap uint uint uint uint uint int uint uint uint uint ptr
stglueCreateHashSet uint uint uint uint uint int int uint uint uint uint ptr
stglueCreateHashMap uint uint uint uint uint int int uint uint uint uint ptr
stglueCreateList uint uint uint int uint uint uint uint ptr
stglueTreeAdd int uint uint uint uint ptr
stglueCollectionRemove int uint uint uint uint ptr
stglueTreeIncludes int uint uint uint uint ptr
stglueHashSetIncludes int uint uint uint uint ptr
stglueTreeSize int uint uint ptr
stglueTreeAddAll void uint uint uint uint ptr
stglueCollectionClear void uint uint ptr
stglueCollectionRemoveAllDeleted void uint uint ptr
stglueCollectionRefresh void uint uint int ptr
stglueTreeAt uint uint uint int ptr ptr
stglueTreeIndexOf int uint uint uint uint int ptr
stglueTreeLastIndexOf int uint uint uint uint int ptr
stglueTreeComparator uint uint uint ptr ptr
stglueTreeCompact void uint uint ptr
stglueTreeInsertBefore int uint uint int uint uint ptr
stglueTreeAtPut int uint uint int uint uint ptr
stglueTreeListAddAllBeforeIndex void uint uint uint uint int ptr
stglueTreeListRemoveRange void uint uint int int ptr
stglueTreeBind void uint uint uint uint uint uint ptr ptr
stglueHashBind void uint uint uint uint uint uint uint ptr ptr ptr
stglueTreeLookup void uint uint uint uint ptr ptr
stglueHashLookup void uint uint uint uint ptr ptr
stglueTreeLookup2 uint uint uint ptr ptr ptr
stglueHashLookup2 uint uint uint uint ptr ptr ptr
stglueHashMapRemoveKey int uint uint uint ptr ptr
stglueTreeSetAdd int uint uint uint uint ptr ptr
stglueHashAdd int uint uint uint uint uint ptr ptr ptr
stglueTreeIncludes2 int uint uint ptr ptr
stglueHashSetIncludes2 int uint uint uint ptr ptr
stglueTreeSetRemove int uint uint ptr ptr
stglueHashSetRemove int uint uint uint ptr ptr
stglueMaxBucketsPerContainer void uint uint uint ptr
stglueMaxNodesPerContainer void uint uint uint ptr
stglueMaxVArraysPerContainer void uint uint uint ptr
stglueCompareFvId int uint uint uint uint ptr
stglueHashFvId int uint uint ptr
stglueFvDelete int uint uint ptr

# Collection iterators
stglueIterator ptr uint uint ptr
stglueKeyIterator ptr uint uint ptr
stglueValueIterator ptr uint uint ptr
stglueTreeIteratorNext uint ptr ptr ptr
stglueTreeIteratorNextX uint ptr ptr ptr
stglueTreeIteratorPrevious uint ptr ptr ptr
stglueTreeIteratorCurrent uint ptr ptr ptr
stglueTreeIteratorCurrentValue uint ptr ptr ptr
stglueTreeIteratorAt uint ptr int ptr ptr
stglueCollectionIteratorCurrentIndex int ptr ptr
stglueTreeIteratorHasNext int ptr ptr
stglueTreeIteratorHasPrevious int ptr
stglueCollectionIteratorGoTo int ptr uint uint ptr
stglueCollectionIteratorGoTo2 int ptr uint uint ptr
stglueCollectionIteratorMoveCurrentTo void ptr uint uint ptr
stglueTreeIteratorRemove void ptr ptr
stglueTreeIteratorSet void ptr uint uint ptr
stglueTreeIteratorFinalize void ptr ptr

# Collection entries with C++ linkage
anErrorHandler@_Z14anErrorHandler12fvErrorLevelR7fvErrorP9fpiHandleI5fvObjEPc int int ptr ptr ptr
checkOid@_Z8checkOidR6fpiRefI5fvObjE int ptr
