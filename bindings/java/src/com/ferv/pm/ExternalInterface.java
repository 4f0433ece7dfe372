package com.ferv.pm;

/**
 * The session natives. A session-bound native takes the session index and
 * the error manager that receives the kernel errors of the call first.
 */
public final class ExternalInterface {
    static {
        System.loadLibrary("fvjni");
    }

    private ExternalInterface() {}

    public static native int jSessionPersistor_fvInitContext(int initialPages, int maxPages);

    public static native void jSessionPersistor_fvSwitchContext(int session, ErrorManager manager);

    public static native void jSessionPersistor_fvTermContext(int session, ErrorManager manager);

    public static native void jErrorManager_setToZero(int session);

    public static native void jSessionPersistor_fvSetLargeObjectMemoryLimit(int session,
                                                                           ErrorManager manager,
                                                                           long limit);

    public static native void jSessionPersistor_fvSetHotMode(int session, ErrorManager manager,
                                                             boolean hot);

    public static native void jSessionPersistor_fvNoLock(int session, ErrorManager manager);

    public static native void jSessionPersistor_fvRunStatus(int session, ErrorManager manager);

    public static native void jSessionPersistor_fvSetLockWait(int session, ErrorManager manager,
                                                              int wait);

    public static native void jSessionPersistor_fvUseIndex(int session, ErrorManager manager,
                                                           boolean use);

    public static native int jSessionPersistor_fvGetOfflineMode(int session, ErrorManager manager);

    public static native void jSessionPersistor_fvSetOfflineMode(int session, ErrorManager manager,
                                                                 int mode);

    public static native void jSessionPersistor_fvSetRpcTimeout(int session, ErrorManager manager,
                                                                long timeout);

    public static native Object jSessionPersistor_fvAllocObject(Class<?> cls);

    public static native boolean jSessionPersistor_fillOidTypeN(int session, ErrorManager manager,
                                                                fvId id);

    public static native boolean jHasSessionPersistor_fvIsKindOf(int session, ErrorManager manager,
                                                                 long type, long baseType);

    // ---- Transactions: a native transaction is the address of an fvTrans.

    public static native long jfvTrans(int session, ErrorManager manager);

    public static native void jfvTrans_begin(int session, ErrorManager manager, long trans,
                                             int openMode, int lockWait, int indexMode);

    public static native void jfvTrans_abort(int session, ErrorManager manager, long trans);

    public static native void jfvTrans_commit(int session, ErrorManager manager, long trans);

    public static native void jfvTrans_checkpoint(int session, ErrorManager manager, long trans,
                                                  int downgradeMode);

    public static native void jfvTrans_upgrade(int session, ErrorManager manager, long trans);

    public static native boolean jfvTrans_isActive(int session, ErrorManager manager, long trans);

    /** Deletes the transaction (an active one is aborted); 0 does nothing. */
    public static native void jfvTrans_free(int session, ErrorManager manager, long trans);

    // ---- XA: the operations return the kernel's XA code. An XID part is at
    // most 64 bytes; a null or longer one throws FervRuntimeException.

    public static native void jfvXATrans_init(int session, ErrorManager manager, long trans,
                                              String openInfo, int openMode, int lockWait,
                                              int indexMode);

    public static native int jfvXATrans_start(int session, ErrorManager manager, int formatID,
                                              byte[] gtrid, byte[] bqual, int flags);

    public static native int jfvXATrans_end(int session, ErrorManager manager, int formatID,
                                            byte[] gtrid, byte[] bqual, int flags);

    public static native int jfvXATrans_commit(int session, ErrorManager manager, int formatID,
                                               byte[] gtrid, byte[] bqual, int flags);

    public static native int jfvXATrans_prepare(int session, ErrorManager manager, int formatID,
                                                byte[] gtrid, byte[] bqual);

    public static native int jfvXATrans_rollback(int session, ErrorManager manager, int formatID,
                                                 byte[] gtrid, byte[] bqual);

    /** Reports each prepared branch to target; the count, or a negative XA error. */
    public static native int jfvXATrans_recover(int session, ErrorManager manager, int unused,
                                                XATransactionPersistor target);

    // ---- The federated database: the address of a native handle.

    public static native long jfvFDObj(int session, ErrorManager manager);

    public static native void jfvFDObj_open(int session, ErrorManager manager, long fd,
                                            String bootFile, int openMode, boolean recover);

    public static native long jfvFDObj_number(int session, ErrorManager manager, long fd);

    public static native String jfvFDObj_lockServerName(int session, ErrorManager manager, long fd);

    public static native void jfvFDObj_lock(int session, ErrorManager manager, long fd, int lockMode);

    public static native int jfvFDObj_openMode(int session, ErrorManager manager, long fd);

    public static native String jfvFDObj_name(int session, ErrorManager manager, long fd);

    public static native void jfvFDObj_dumpCatalog(int session, ErrorManager manager, long fd);

    public static native long jfvFDObj_pageSize(int session, ErrorManager manager, long fd);

    /** The database's identifier, -1 when the federation has none of the name. */
    public static native long jfvFDObj_hasDB(int session, ErrorManager manager, long fd, String name);

    public static native long jfvFDObj_hasAP(int session, ErrorManager manager, long fd, String name);

    public static native long jfvFDObj_bootAP(int session, ErrorManager manager, long fd);

    public static native long jfvFDObj_lookupObj(int session, ErrorManager manager, long fd,
                                                 String name, int openMode);

    public static native boolean jfvFDObj_existObj(int session, ErrorManager manager, long fd,
                                                   String name);

    public static native void jfvFDObj_upgradeObjects(int session, ErrorManager manager, long fd);

    public static native void jfvFDObj_convertObjects(int session, ErrorManager manager, long fd);

    public static native void jfvFDObj_update(int session, ErrorManager manager, long fd);

    /** Deletes the handle (closing it); 0 does nothing. */
    public static native void jfvFDObj_free(int session, ErrorManager manager, long fd);

    // ---- Databases and autonomous partitions: each crosses as its
    // identifier; -1 where an identifier is expected means none. The
    // iterators are stepped and closed by the jItr natives of their kind.

    public static native long jfvDBObj_new(int session, ErrorManager manager, long fd, String name);

    public static native long jfvDBObj_new(int session, ErrorManager manager, long fd, String name,
                                           long initialPages, long percentGrow, String host,
                                           String path, long weight);

    public static native long jfvDBObj_new(int session, ErrorManager manager, long fd, String name,
                                           long initialPages, long percentGrow, String host,
                                           String path, long weight, long dbNumber);

    public static native long jfvDBObj_newFromId(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_delete(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_update(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_lock(int session, ErrorManager manager, long db, int lockMode);

    public static native void jfvDBObj_convertObjects(int session, ErrorManager manager, long db);

    public static native String jfvDBObj_name(int session, ErrorManager manager, long db);

    public static native String jfvDBObj_fileName(int session, ErrorManager manager, long db);

    public static native String jfvDBObj_hostName(int session, ErrorManager manager, long db);

    public static native String jfvDBObj_pathName(int session, ErrorManager manager, long db);

    public static native long jfvDBObj_numContObjs(int session, ErrorManager manager, long db);

    public static native boolean jfvDBObj_isReadOnly(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_setReadOnly(int session, ErrorManager manager, long db,
                                                   boolean readOnly);

    public static native long jfvDBObj_lookupObj(int session, ErrorManager manager, long db,
                                                 String name, int mode);

    public static native boolean jfvDBObj_existObj(int session, ErrorManager manager, long db,
                                                   String name);

    public static native boolean jfvDBObj_hasContainer(int session, ErrorManager manager, long db,
                                                       String name);

    public static native long jfvDBObj_connectionIdForContainer(int session, ErrorManager manager,
                                                                long db, String name);

    public static native long jfvDBObj_contTypeN(int session, ErrorManager manager, long db,
                                                 String name);

    public static native boolean jfvDBObj_isReplicated(int session, ErrorManager manager, long db);

    public static native long jfvDBObj_numImages(int session, ErrorManager manager, long db);

    public static native boolean jfvDBObj_isAvailable(int session, ErrorManager manager, long db);

    public static native boolean jfvDBObj_hasImageIn(int session, ErrorManager manager, long db,
                                                     long ap);

    public static native boolean jfvDBObj_isImageAvailable(int session, ErrorManager manager,
                                                           long db, long ap);

    public static native void jfvDBObj_replicate(int session, ErrorManager manager, long db, long ap,
                                                 String host, String path, long weight);

    public static native void jfvDBObj_deleteImage(int session, ErrorManager manager, long db,
                                                   long ap, boolean deleteLast);

    public static native long jfvDBObj_getImageWeight(int session, ErrorManager manager, long db,
                                                      long ap);

    public static native void jfvDBObj_setImageWeight(int session, ErrorManager manager, long db,
                                                      long ap, long weight);

    public static native String jfvDBObj_getImageHostName(int session, ErrorManager manager,
                                                          long db, long ap);

    public static native String jfvDBObj_getImagePathName(int session, ErrorManager manager,
                                                          long db, long ap);

    public static native String jfvDBObj_getImageFileName(int session, ErrorManager manager,
                                                          long db, long ap);

    public static native long jfvDBObj_getTieBreaker(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_setTieBreaker(int session, ErrorManager manager, long db,
                                                     long ap);

    public static native void jfvDBObj_clearTieBreaker(int session, ErrorManager manager, long db);

    public static native void jfvDBObj_allowNonQuorumRead(int session, ErrorManager manager,
                                                          long db, boolean allow);

    public static native boolean jfvDBObj_allowNonQuorumRead(int session, ErrorManager manager,
                                                             long db);

    public static native boolean jfvDBObj_isNonQuorumRead(int session, ErrorManager manager,
                                                          long db);

    /** Prints "fomNegotiateDBView() of DB: N"; throws FervRuntimeException when refused. */
    public static native void jfvDBObj_negotiateDBView(int session, ErrorManager manager, long db,
                                                       boolean mode);

    public static native long jfvDBObj_containingPartition(int session, ErrorManager manager,
                                                           long db);

    public static native void jfvDBObj_changePartition(int session, ErrorManager manager, long db,
                                                       long ap);

    public static native long jfvDBObjScanItr(int session, ErrorManager manager, long db,
                                              long typeN);

    public static native long jfvDBObjScanPredItr(int session, ErrorManager manager, long db,
                                                  long typeN, int accessMode, String predicate);

    public static native long jfvDBObjContainedContItr(int session, ErrorManager manager, long db,
                                                       int filter);

    public static native long jfvDBObjContainingImageItr(int session, ErrorManager manager,
                                                         long db);

    /** Throws FervRuntimeException for a null system name, lock-server host or system-database path. */
    public static native long jfvAPObj(int session, ErrorManager manager, long fd,
                                       String systemName, String lockServerHost,
                                       String sysDBFileHost, String sysDBFilePath);

    public static native long jfvAPObj(int session, ErrorManager manager, long fd,
                                       String systemName, String lockServerHost,
                                       String sysDBFileHost, String sysDBFilePath,
                                       String bootFileHost, String bootFilePath,
                                       String jnlDirHost, String jnlDirPath);

    public static native void jfvAPObj_delete(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_name(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_lockServerHost(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_sysDBFileHost(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_sysDBFilePath(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_bootFileHost(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_bootFilePath(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_jnlDirHost(int session, ErrorManager manager, long ap);

    public static native String jfvAPObj_jnlDirPath(int session, ErrorManager manager, long ap);

    public static native boolean jfvAPObj_isAvailable(int session, ErrorManager manager, long ap);

    public static native boolean jfvAPObj_isOffline(int session, ErrorManager manager, long ap);

    public static native void jfvAPObj_markOffline(int session, ErrorManager manager, long ap);

    public static native void jfvAPObj_markOnline(int session, ErrorManager manager, long ap);

    public static native void jfvAPObj_returnAll(int session, ErrorManager manager, long ap);

    public static native long jfvAPObj_lookupObj(int session, ErrorManager manager, long ap,
                                                 String name, int mode);

    public static native long jfvAPObjImagesContainedItr(int session, ErrorManager manager, long ap);

    public static native long jfvAPObjContainersControlledItr(int session, ErrorManager manager,
                                                              long ap);

    // ---- Name maps: a map is its identifier, an iteration the address of a
    // native iterator.

    public static native long jfvMap_cont(int session, ErrorManager manager, long near, long nBin,
                                          long maxAverageDensity, long percentGrow);

    public static native long jfvMap_obj(int session, ErrorManager manager, long near, long nBin,
                                         long maxAverageDensity, long percentGrow);

    public static native int jfvMap_add(int session, ErrorManager manager, long map, String name,
                                        long target);

    public static native int jfvMap_forceAdd(int session, ErrorManager manager, long map,
                                             String name, long target);

    public static native int jfvMap_replace(int session, ErrorManager manager, long map,
                                            String name, long target);

    public static native int jfvMap_remove(int session, ErrorManager manager, long map, String name);

    public static native int jfvMap_clearParam(int session, ErrorManager manager, long map);

    public static native boolean jfvMap_isMember(int session, ErrorManager manager, long map,
                                                 String name);

    /** The target's identifier (0 for a null target), -1 when the name is absent. */
    public static native long jfvMap_lookup(int session, ErrorManager manager, long map,
                                            String name, int openMode);

    public static native long jfvMap_maxAverageDensity(int session, ErrorManager manager, long map);

    public static native long jfvMap_nBin(int session, ErrorManager manager, long map);

    public static native long jfvMap_nElement(int session, ErrorManager manager, long map);

    public static native long jfvMap_percentGrow(int session, ErrorManager manager, long map);

    public static native void jfvMap_printStat(int session, ErrorManager manager, long map);

    public static native boolean jfvMap_getRefEnable(int session, ErrorManager manager, long map);

    public static native int jfvMap_setRefEnable(int session, ErrorManager manager, long map,
                                                 boolean on);

    /** Rehashes to nBin bins, 11 for 0. */
    public static native int jfvMap_rehash(int session, ErrorManager manager, long map, long nBin);

    public static native long jfvMap_itr(int session, ErrorManager manager, long map);

    public static native boolean jfvMap_itrNext(int session, ErrorManager manager, long itr);

    public static native String jfvMap_itrName(int session, ErrorManager manager, long itr);

    public static native long jfvMap_itrOid(int session, ErrorManager manager, long itr);

    public static native void jfvMap_itrEnd(int session, ErrorManager manager, long itr);

    /** Deletes the iterator; 0 does nothing. */
    public static native void jfvMap_itrClose(int session, ErrorManager manager, long itr);

    // ---- Persistent arrays of object references: a handle is the address
    // of a native identifier of the array object; -1 as a value is the null
    // reference.

    /** A new array of size null slots next to the object near names; its handle, 0 when refused. */
    public static native long jfvArrayOfObjectPersistor_new(int session, ErrorManager manager,
                                                            long near, int size);

    /** Releases what new made; 0 does nothing. */
    public static native void jfvArrayOfObjectPersistor_free(int session, ErrorManager manager,
                                                             long array);

    public static native int jfvArrayOfObjectPersistor_put(int session, ErrorManager manager,
                                                           long array, int index, long value);

    public static native int jfvArrayOfObjectPersistor_extend(int session, ErrorManager manager,
                                                              long array, long value);

    /** The slot's identifier (also into javaId), -1 for a slot outside the array. */
    public static native long jfvArrayOfObjectPersistor_get(int session, ErrorManager manager,
                                                            long array, int index, fvId javaId);

    public static native int jfvArrayOfObjectPersistor_remove(int session, ErrorManager manager,
                                                              long array, int index, fvId javaId);

    public static native int jfvArrayOfObjectPersistor_removeObject(int session,
                                                                    ErrorManager manager,
                                                                    long array, int index);

    public static native int jfvArrayOfObjectPersistor_removeAll(int session, ErrorManager manager,
                                                                 long array, int from);

    public static native int jfvArrayOfObjectPersistor_deleteObjectAtIndex(int session,
                                                                           ErrorManager manager,
                                                                           long array, int index,
                                                                           fvId javaId);

    public static native int jfvArrayOfObjectPersistor_resize(int session, ErrorManager manager,
                                                              long array, int newSize);

    public static native int jfvArrayOfObjectPersistor_size(int session, ErrorManager manager,
                                                            long array);

    public static native int jfvArrayOfObjectPersistor_update(int session, ErrorManager manager,
                                                              long array);

    public static native int jfvArrayOfObjectPersistor_moveObjects(int session,
                                                                   ErrorManager manager,
                                                                   long source, long target,
                                                                   int count);

    /** 1, or 0 with nothing changed when the shift would push out a reference. */
    public static native int jfvArrayOfObjectPersistor_insert(int session, ErrorManager manager,
                                                              long array, int index, int count,
                                                              long value);

    public static native int jfvArrayOfObjectPersistor_find(int session, ErrorManager manager,
                                                            long array, long value);

    // ---- Iterators: the address of a native iterator, -1 when none was made.

    public static native long jDatabaseScanItr(int session, ErrorManager manager, long scope,
                                               long typeN);

    public static native long jDatabaseScanPredItr(int session, ErrorManager manager, long scope,
                                                   long typeN, int accessMode, String predicate);

    public static native long jfvFDObjContainedDBItr(int session, ErrorManager manager, long fd);

    public static native long jfvFDObjContainedAPItr(int session, ErrorManager manager, long fd);

    public static native boolean jItrNextObj(int session, ErrorManager manager, long itr);

    public static native boolean jItrNextCont(int session, ErrorManager manager, long itr);

    public static native boolean jItrNextDB(int session, ErrorManager manager, long itr);

    public static native boolean jItrNextAP(int session, ErrorManager manager, long itr);

    public static native long jItrId(int session, ErrorManager manager, long itr);

    public static native long jItrTypeN(int session, ErrorManager manager, long itr);

    public static native void jItrCloseObjItr(int session, ErrorManager manager, long itr);

    public static native void jItrCloseContItr(int session, ErrorManager manager, long itr);

    public static native void jItrCloseDBItr(int session, ErrorManager manager, long itr);

    public static native void jItrCloseAPItr(int session, ErrorManager manager, long itr);

    public static native long jScopedObjectsItr(int session, ErrorManager manager, long obj);

    public static native long jScopedByItr(int session, ErrorManager manager, long obj);

    // ---- Containers: identifiers of containers, databases and partitions
    // are fvId longs; -1 is none.
    public static native long jfvContObj_new(int session, ErrorManager manager, long db,
                                             long typeN, String name, long hash,
                                             long initialPages, long percentGrow);

    public static native void jfvContObj_lockNoProp(int session, ErrorManager manager, long cont,
                                                    int lockMode);

    public static native void jfvContObj_refreshOpen(int session, ErrorManager manager, long cont,
                                                     int mode);

    public static native void jfvContObj_releaseReadLock(int session, ErrorManager manager,
                                                         long cont);

    public static native void jfvContObj_delete(int session, ErrorManager manager, long cont);

    public static native void jfvContObj_deleteNoProp(int session, ErrorManager manager, long cont);

    public static native void jfvContObj_convertObjects(int session, ErrorManager manager,
                                                        long cont);

    public static native void jfvContObj_transferControl(int session, ErrorManager manager,
                                                         long cont, long ap);

    public static native void jfvContObj_returnControl(int session, ErrorManager manager,
                                                       long cont);

    public static native long jfvContObj_controlledBy(int session, ErrorManager manager, long cont);

    public static native long jfvContObj_containedIn(int session, ErrorManager manager, long cont);

    public static native String jfvContObj_name(int session, ErrorManager manager, long cont);

    public static native long jfvContObj_nPage(int session, ErrorManager manager, long cont);

    public static native long jfvContObj_percentGrow(int session, ErrorManager manager, long cont);

    public static native int jfvContObj_hash(int session, ErrorManager manager, long cont);

    public static native boolean jfvContObj_isUpdated(int session, ErrorManager manager, long cont);

    public static native long jfvContObj_lookupObj(int session, ErrorManager manager, long cont,
                                                   String name, int mode);

    public static native boolean jfvContObj_existObj(int session, ErrorManager manager, long cont,
                                                     String name);

    public static native int jfvContObj_containerOid(int session, ErrorManager manager, fvId obj,
                                                     fvId result);

    public static native long jfvContObjScanItr(int session, ErrorManager manager, long cont,
                                                long typeN);

    public static native long jfvContObjScanPredItr(int session, ErrorManager manager, long cont,
                                                    long typeN, int accessMode, String predicate);

    public static native long jfvContObjContainedObjItr(int session, ErrorManager manager,
                                                        long cont);

    // ---- Index key descriptions and key fields: persistent objects held by
    // identifier; the federation scope is the native federation handle.
    public static native long jfvKeyDescCont(int session, ErrorManager manager, long cont,
                                             long typeN, boolean unique);

    public static native long jfvKeyDescDB(int session, ErrorManager manager, long db, int typeN,
                                           boolean unique);

    public static native int jfvKeyDesc_addField(int session, ErrorManager manager, long keyDesc,
                                                 long keyField);

    public static native int jfvKeyDesc_createIndexCont(int session, ErrorManager manager,
                                                        long keyDesc, long cont);

    public static native int jfvKeyDesc_createIndexDB(int session, ErrorManager manager,
                                                      long keyDesc, long db);

    public static native int jfvKeyDesc_createIndexFD(int session, ErrorManager manager,
                                                      long keyDesc, long fd);

    public static native int jfvKeyDesc_dropIndexCont(int session, ErrorManager manager,
                                                      long keyDesc, long cont);

    public static native int jfvKeyDesc_dropIndexDB(int session, ErrorManager manager,
                                                    long keyDesc, long db);

    public static native int jfvKeyDesc_dropIndexFD(int session, ErrorManager manager,
                                                    long keyDesc, long fd);

    public static native int jfvKeyDesc_removeIndexes(int session, ErrorManager manager,
                                                      long keyDesc);

    public static native long jfvKeyDesc_getTypeN(int session, ErrorManager manager, long keyDesc);

    public static native String jfvKeyDesc_getTypeName(int session, ErrorManager manager,
                                                       long keyDesc);

    public static native boolean jfvKeyDesc_isConsistent(int session, ErrorManager manager,
                                                         long keyDesc);

    public static native boolean jfvKeyDesc_isUnique(int session, ErrorManager manager,
                                                     long keyDesc);

    public static native long jfvKeyDesc_nField(int session, ErrorManager manager, long keyDesc);

    public static native long jfvKeyField(int session, ErrorManager manager, long near, long typeN,
                                          String memberName);

    public static native String jfvKeyField_getName(int session, ErrorManager manager,
                                                    long keyField);

    public static native long jfvKeyField_getTypeN(int session, ErrorManager manager,
                                                   long keyField);

    public static native boolean jfvKeyField_isConsistent(int session, ErrorManager manager,
                                                          long keyField);

    public static native boolean jfvKeyField_isNamed(int session, ErrorManager manager,
                                                     String name, long keyField);

    // ---- Relationships: source and target are object identifiers, relMap the
    // address of a native relationship map; a target of 0 is none.

    public static native boolean jRelationshipManager_existAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipManager_setUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipManager_setAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipManager_delUssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native void jToOneRelationshipManager_delAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native long jToOneRelationshipManager_getAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native void jToManyRelationshipManager_addUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipManager_addAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipManager_subUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipManager_subAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipManager_delUssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native void jToManyRelationshipManager_delAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native long jfvRelationshipItr(int session, ErrorManager manager, long source,
            long relMap);

    public static native long jfvRelationshipPredItr(int session, ErrorManager manager,
            long source, long relMap, int accessMode, String predicate);

    public static native boolean jToOneRelationshipInlineManager_existAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipInlineManager_setUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipInlineManager_setAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToOneRelationshipInlineManager_delUssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native void jToOneRelationshipInlineManager_delAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native long jToOneRelationshipInlineManager_getAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native boolean jToManyRelationshipInlineManager_existAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipInlineManager_addUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipInlineManager_addAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipInlineManager_subUssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipInlineManager_subAssoc(int session,
            ErrorManager manager, long source, long target, long relMap);

    public static native void jToManyRelationshipInlineManager_delAssoc(int session,
            ErrorManager manager, long source, long relMap);

    public static native long jfvRelationshipInlineItr(int session, ErrorManager manager,
            long source, long relMap);

    public static native long jfvRelationshipInlinePredItr(int session, ErrorManager manager,
            long source, long relMap, int accessMode, String predicate);

    // ---- The schema manager: class maps are addresses of native class maps.

    public static native long jSchemaManager_initSchemaUpdateList(int session, ErrorManager manager);

    public static native long jSchemaManager_createClassMap(int session, ErrorManager manager,
                                                            long typeN, String persistentName,
                                                            String javaName, Class<?> cls);

    public static native void jSchemaManager_deleteClassMap(int session, ErrorManager manager,
                                                            long classMap);

    /** The addresses of the class map's relationship maps; empty without associations. */
    public static native Object jSchemaManager_getListOfRelMaps(int session, ErrorManager manager,
                                                                long classMap);

    public static native void jSchemaManager_delete();

    // ---- Persistent objects: an object is its identifier.

    public static native void jfvObj_update(int session, ErrorManager manager, long obj);

    public static native long jfvObj_typeN(int session, ErrorManager manager, long obj);

    public static native void jfvObj_lock(int session, ErrorManager manager, long obj, int lockMode);

    public static native void jfvObj_lockNoProp(int session, ErrorManager manager, long obj,
                                                int lockMode);

    /** Copies the object's members into target; names filters the reference members. */
    public static native void jfvObj_readBuffer(int session, ErrorManager manager, long obj,
                                                long classMap, Object target, String[] names,
                                                boolean useRegex, int checkReferences,
                                                Object persistor);

    public static native void jfvObj_writeBuffer(int session, ErrorManager manager, long obj,
                                                 long classMap, Object source, Object persistor);

    /** The new object's identifier, 0 when the kernel refused, -1 when near cannot be read. */
    public static native long jfvObj_createNearObj(int session, ErrorManager manager, long typeN,
                                                   long near);

    public static native void jfvObj_delete(int session, ErrorManager manager, long obj);

    public static native void jfvObj_deleteNoProp(int session, ErrorManager manager, long obj);

    public static native void jfvObj_nameObjInFvObjScope(int session, ErrorManager manager, long obj,
                                                         long scope, String name);

    public static native void jfvObj_nameObjInFvContObjScope(int session, ErrorManager manager,
                                                             long obj, long scope, String name);

    public static native void jfvObj_nameObjInFvDBObjScope(int session, ErrorManager manager,
                                                           long obj, long scope, String name);

    public static native void jfvObj_nameObjInFvAPObjScope(int session, ErrorManager manager,
                                                           long obj, long scope, String name);

    public static native void jfvObj_nameObjInFvFDObjScope(int session, ErrorManager manager,
                                                           long obj, long fd, String name);

    public static native void jfvObj_unnameObjInFvObjScope(int session, ErrorManager manager,
                                                           long obj, long scope);

    public static native void jfvObj_unnameObjInFvContObjScope(int session, ErrorManager manager,
                                                               long obj, long scope);

    public static native void jfvObj_unnameObjInFvDBObjScope(int session, ErrorManager manager,
                                                             long obj, long scope);

    public static native void jfvObj_unnameObjInFvAPObjScope(int session, ErrorManager manager,
                                                             long obj, long scope);

    public static native void jfvObj_unnameObjInFvFDObjScope(int session, ErrorManager manager,
                                                             long obj, long fd);

    public static native String jfvObj_getObjNameInFvObjScope(int session, ErrorManager manager,
                                                              long obj, long scope);

    public static native String jfvObj_getObjNameInFvContObjScope(int session, ErrorManager manager,
                                                                  long obj, long scope);

    public static native String jfvObj_getObjNameInFvDBObjScope(int session, ErrorManager manager,
                                                                long obj, long scope);

    public static native String jfvObj_getObjNameInFvAPObjScope(int session, ErrorManager manager,
                                                                long obj, long scope);

    public static native String jfvObj_getObjNameInFvFDObjScope(int session, ErrorManager manager,
                                                                long obj, long fd);

    /** The named object's identifier, -1 when the look-up fails. */
    public static native long jfvObj_lookupObj(int session, ErrorManager manager, long scope,
                                               String name, int openMode);

    public static native int jfvObj_fvUpdateIndexes(int session, ErrorManager manager, long obj);

    public static native void jfvObj_populateRelationship(int session, ErrorManager manager,
                                                          Object obj, long classMap, Class<?> toMany,
                                                          Class<?> toOne);

    public static native void jfvObj_nullRelationships(int session, ErrorManager manager,
                                                       long classMap, Object obj);

    public static native long jfvObj_copyNearObj(int session, ErrorManager manager, long obj,
                                                 long near);

    public static native long jfvObj_copyNearCont(int session, ErrorManager manager, long obj,
                                                  long near);

    public static native long jfvObj_copyNearDB(int session, ErrorManager manager, long obj,
                                                long db);

    public static native long jfvObj_moveNearObj(int session, ErrorManager manager, long obj,
                                                 long near);

    public static native long jfvObj_moveNearCont(int session, ErrorManager manager, long obj,
                                                  long near);

    public static native long jfvObj_moveNearDB(int session, ErrorManager manager, long obj,
                                                long db);

    public static native boolean jfvObj_isValid(int session, ErrorManager manager, long obj);

    public static native void jfvObj_oidFor(int session, ErrorManager manager, long obj,
                                            fvId javaId);

    public static native boolean jfvObj_isContainerType(int session, ErrorManager manager,
                                                        long typeN);

    public static native long jfvObj_containedIn(int session, ErrorManager manager, long obj);

    public static native long jfvObj_getConnIdFor(int session, ErrorManager manager, fvId javaId);

    public static native boolean jfvObj_compareConnectionIdsDBOC(int session, ErrorManager manager,
                                                                 long a, long b);

    public static native boolean jfvObj_compareConnectionIdsDB(int session, ErrorManager manager,
                                                               long a, long b);

    // ---- Member descriptors: made here, closed by their owner; the look-ups of a class hand out the kernel's own ----

    public static native long jFtiBasicDesc_create(int session, ErrorManager manager, Object self, String name, int baseType, long arraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiBasicDesc_close(int session, ErrorManager manager, long desc, String name, long namePtr);
    public static native long jFtiBiAssocDesc_create(int session, ErrorManager manager, Object self, String name, long assocNum, long otherClass, boolean isDefined, long otherMember, int direction, boolean toMany, boolean otherToMany, byte inlineMode, byte copyMode, byte versioning, byte propagation, byte inhibit, int visibility, long memberID, boolean isInternal);
    public static native void jFtiBiAssocDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiEmbeddedDesc_create(int session, ErrorManager manager, Object self, String name, long classNumber, boolean isSuperClass, long arraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiEmbeddedDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiMethodDesc_create(int session, ErrorManager manager, Object self, String name, int methodType, int visibility, long memberID, boolean isInternal);
    public static native void jFtiMethodDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiOidDesc_create(int session, ErrorManager manager, Object self, String name, long referencedClass, boolean isShortOid, long arraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiOidDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiUniAssocDesc_create(int session, ErrorManager manager, Object self, String name, long assocNum, long otherClass, boolean toMany, byte inlineMode, byte copyMode, byte versioning, byte propagation, byte inhibit, int visibility, long memberID, boolean isInternal);
    public static native void jFtiUniAssocDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayBasicDesc_create(int session, ErrorManager manager, Object self, String name, int elementType, long elementArraySize, boolean isLVArray, long varrayArraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiVArrayBasicDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayOidDesc_create(int session, ErrorManager manager, Object self, String name, long referencedClass, boolean isShortOid, long elementArraySize, boolean isLVArray, long varrayArraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiVArrayOidDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayStructDesc_create(int session, ErrorManager manager, Object self, String name, long elementClass, long elementArraySize, boolean isLVArray, long varrayArraySize, int visibility, long memberID, boolean isInternal);
    public static native void jFtiVArrayStructDesc_close(int session, ErrorManager manager, long desc);
    public static native long jFtiAbstractMember_new(int session, ErrorManager manager);
    public static native String jFtiAbstractMember_memberName(int session, ErrorManager manager, long desc);
    public static native int jFtiAbstractMember_memberType(int session, ErrorManager manager, long desc);
    public static native int jFtiAbstractMember_visibility(int session, ErrorManager manager, long desc);
    public static native long jFtiAbstractMember_memberID(int session, ErrorManager manager, long desc);
    public static native boolean jFtiAbstractMember_isInternal(int session, ErrorManager manager, long desc);
    public static native boolean jFtiAbstractMember_isPhysical(int session, ErrorManager manager, long desc);
    public static native int jFtiAbstractMember_position(int session, ErrorManager manager, long desc);
    public static native long jFtiAssocDesc_assocNum(int session, ErrorManager manager, long desc);
    public static native long jFtiAssocDesc_encodedAssocNum(int session, ErrorManager manager, long desc);
    public static native long jFtiAssocDesc_otherClass(int session, ErrorManager manager, long desc);
    public static native boolean jFtiAssocDesc_isDefined(int session, ErrorManager manager, long desc);
    public static native boolean jFtiAssocDesc_toMany(int session, ErrorManager manager, long desc);
    public static native byte jFtiAssocDesc_inlineMode(int session, ErrorManager manager, long desc);
    public static native byte jFtiAssocDesc_copyMode(int session, ErrorManager manager, long desc);
    public static native byte jFtiAssocDesc_versioning(int session, ErrorManager manager, long desc);
    public static native byte jFtiAssocDesc_propagation(int session, ErrorManager manager, long desc);
    public static native byte jFtiAssocDesc_inhibit(int session, ErrorManager manager, long desc);
    public static native int jftiBiAssocDesc_direction(int session, ErrorManager manager, long desc);
    public static native long jFtiBiAssocDesc_otherMember(int session, ErrorManager manager, long desc);
    public static native boolean jFtiBiAssocDesc_otherToMany(int session, ErrorManager manager, long desc);
    public static native int jFtiBasicDesc_baseType(int session, ErrorManager manager, long desc);
    public static native long jFtiBasicDesc_arraySize(int session, ErrorManager manager, long desc);
    public static native boolean jFtiEmbeddedDesc_isSuperClass(int session, ErrorManager manager, long desc);
    public static native long jFtiEmbeddedDesc_embeddedClass(int session, ErrorManager manager, long desc);
    public static native long jFtiEmbeddedDesc_embeddedShape(int session, ErrorManager manager, long desc);
    public static native long jFtiEmbeddedDesc_arraySize(int session, ErrorManager manager, long desc);
    public static native int jFtiMethodDesc_methodType(int session, ErrorManager manager, long desc);
    public static native boolean jFtiOidDesc_isShortOid(int session, ErrorManager manager, long desc);
    public static native long jFtiOidDesc_referencedClass(int session, ErrorManager manager, long desc);
    public static native long jFtiOidDesc_arraySize(int session, ErrorManager manager, long desc);
    public static native boolean jFtiVArrayDesc_isLVArray(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayDesc_elementArraySize(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayDesc_varrayArraySize(int session, ErrorManager manager, long desc);
    public static native int jFtiVArrayBasicDesc_elementType(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayOidDesc_referencedClass(int session, ErrorManager manager, long desc);
    public static native boolean jFtiVArrayOidDesc_isShortOid(int session, ErrorManager manager, long desc);
    public static native long jFtiVArrayStructDesc_elementClass(int session, ErrorManager manager, long desc);

    // ---- Class handles and class descriptions ----

    public static native long jFtiClassRef_new(int session, ErrorManager manager);
    public static native void jFtiClassRef_close(int session, ErrorManager manager, long classRef);
    public static native int jFtiClassRef_create(int session, ErrorManager manager, long classRef, long schemaRef, String name, long classNumber, boolean allowNewVersion);
    public static native int jFtiClassRef_findName(int session, ErrorManager manager, long classRef, long schemaRef, String name, int version, int openMode);
    public static native int jFtiClassRef_findNumber(int session, ErrorManager manager, long classRef, long schemaRef, long classNumber, int openMode);
    public static native int jFtiClassRef_findShape(int session, ErrorManager manager, long classRef, long shapeNumber);
    public static native int jFtiClassRef_findNameNoSchema(int session, ErrorManager manager, long classRef, String fullName);
    public static native int jFtiClassRef_findNumberNoSchema(int session, ErrorManager manager, long classRef, long classNumber);
    public static native int jFtiClassRef_access(int session, ErrorManager manager, long classRef, int openMode);
    public static native int jFtiClassRef_save(int session, ErrorManager manager, long classRef);
    public static native int jFtiClassRef_change(int session, ErrorManager manager, long classRef, long classNumber, long schemaRef);
    public static native int jFtiClassRef_setChangeBase(int session, ErrorManager manager, long classRef, long memberID, long number, boolean flag);
    public static native String jFtiClass_className(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_versionNumber(int session, ErrorManager manager, long classRef);
    public static native String jFtiClass_fullName(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_classNumber(int session, ErrorManager manager, long classRef);
    public static native int jFtiClass_classType(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_shapeNumber(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_memberCount(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_highestID(int session, ErrorManager manager, long classRef);
    public static native boolean jFtiClass_isUndefined(int session, ErrorManager manager, long classRef);
    public static native boolean jFtiClass_isPersistent(int session, ErrorManager manager, long classRef);
    public static native boolean jFtiClass_mustBePersistent(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_size(int session, ErrorManager manager, long classRef);
    public static native long jFtiClass_alignment(int session, ErrorManager manager, long classRef);
    public static native void jFtiClass_markMustBePersistent(int session, ErrorManager manager, long classRef, boolean value);
    public static native void jFtiClass_setUndefined(int session, ErrorManager manager, long classRef, boolean value);
    public static native void jFtiClass_setNonPersistent(int session, ErrorManager manager, long classRef);
    public static native int jFtiClass_addMemberBeforeName(int session, ErrorManager manager, long classRef, long member, String name);
    public static native int jFtiClass_addMemberBeforeID(int session, ErrorManager manager, long classRef, long member, long memberID);
    public static native int jFtiClass_addMemberAfterName(int session, ErrorManager manager, long classRef, long member, String name);
    public static native int jFtiClass_addMemberAfterID(int session, ErrorManager manager, long classRef, long member, long memberID);
    public static native int jFtiClass_deleteMemberID(int session, ErrorManager manager, long classRef, long memberID);
    public static native int jFtiClass_deleteMemberName(int session, ErrorManager manager, long classRef, String name);
    public static native void jFtiClass_updateMemberVisibility(int session, ErrorManager manager, long classRef, long memberID, int visibility);
    public static native long jFtiClass_basicDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_basicDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_basicDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_embeddedDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_embeddedDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_embeddedDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_varrayBasicDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_varrayBasicDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_varrayBasicDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_varrayStructDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_varrayStructDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_varrayStructDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_varrayOidDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_varrayOidDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_varrayOidDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_uniAssocDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_uniAssocDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_uniAssocDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_biAssocDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_biAssocDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_biAssocDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_oidDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_oidDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_oidDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_methodDescPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_methodDescName(int session, ErrorManager manager, long classRef, String name);
    public static native long jFtiClass_methodDescID(int session, ErrorManager manager, long classRef, long memberID);
    public static native long jFtiClass_memberPos(int session, ErrorManager manager, long classRef, int position);
    public static native long jFtiClass_member(int session, ErrorManager manager, long classRef, String name);
    public static native int jFtiClass_memberTypePos(int session, ErrorManager manager, long classRef, int position);
    public static native int jFtiClass_memberTypeName(int session, ErrorManager manager, long classRef, String name);
    public static native int jFtiClass_memberTypeID(int session, ErrorManager manager, long classRef, long memberID);

    // ---- Schema handles and the running schema ----

    public static native long jFtiSchemaRef_new(int session, ErrorManager manager);
    public static native void jFtiSchemaRef_close(int session, ErrorManager manager, long schemaRef);
    public static native int jFtiSchemaRef_findName(int session, ErrorManager manager, long schemaRef, String name, int mode);
    public static native int jFtiSchemaRef_findNumber(int session, ErrorManager manager, long schemaRef, long classNumber, int mode);
    public static native void jFtiSchemaRef_fvUpdate(int session, ErrorManager manager, long schemaRef);
    public static native String jFtiSchemaRef_schemaName(int session, ErrorManager manager, long schemaRef);
    public static native long jFtiSchemaRef_schemaNumber(int session, ErrorManager manager, long schemaRef);
    public static native long jFtiSchemaRef_currentClassNumber(int session, ErrorManager manager, long schemaRef);
    public static native long jFtiSchemaRef_currentAssocNumber(int session, ErrorManager manager, long schemaRef);
    public static native long jFtiSchemaRef_nextClassNumber(int session, ErrorManager manager, long schemaRef, long number);
    public static native long jFtiSchemaRef_nextAssocNumber(int session, ErrorManager manager, long schemaRef, long number);
    public static native int jFtiExtension_activateEvolvedSchema(int session, ErrorManager manager, long classRef);
    public static native int jFtiExtension_updateRuntimeSchema(int session, ErrorManager manager, long classNumber, long list);
    public static native int jFtiExtension_removeFromRuntimeSchema(int session, ErrorManager manager, long list);
    public static native void jFtiExtension_clearUpdateList(int session, ErrorManager manager, long list);
    public static native void jFtiExtension_zeroMembersVArray(int session, ErrorManager manager);

    // ---- Annotations: a text kept as the name of a member in its class description ----

    public static native void jFtiAbstractDesc_setAnnotation(int session, ErrorManager manager, long member, long classRef, String text);
    public static native String jFtiAbstractDesc_getAnnotation(int session, ErrorManager manager, long member, long classRef);

    // ---- Persistent collections: every collection, element, key, value,
    // comparator and container is an identifier (0: null). The "WithCompare"
    // forms take the argument x and the comparison y (a
    // com.ferv.db.util.ObjectComparator) of a look-up by value.

    public static native long jfvHashSet_cont(int session, ErrorManager manager, long near, long cmp, int a, int b, long contA, long contB);
    public static native long jfvHashSet_obj(int session, ErrorManager manager, long near, long cmp, int a, int b, long contA, long contB);
    public static native long jfvHashMap_cont(int session, ErrorManager manager, long near, long cmp, int a, int b, long contA, long contB);
    public static native long jfvHashMap_obj(int session, ErrorManager manager, long near, long cmp, int a, int b, long contA, long contB);
    public static native long jfvSet_cont(int session, ErrorManager manager, long near, long cmp, int n, long contA, long contB);
    public static native long jfvSet_obj(int session, ErrorManager manager, long near, long cmp, int n, long contA, long contB);
    public static native long jfvTreeMap_cont(int session, ErrorManager manager, long near, long cmp, int n, long contA, long contB);
    public static native long jfvTreeMap_obj(int session, ErrorManager manager, long near, long cmp, int n, long contA, long contB);
    public static native long jfvTreeList_cont(int session, ErrorManager manager, long near, int n, long contA, long contB);
    public static native long jfvTreeList_obj(int session, ErrorManager manager, long near, int n, long contA, long contB);

    public static native boolean jfvCollection_contains(int session, ErrorManager manager, long coll, long elem);
    public static native boolean jfvCollection_isEmpty(int session, ErrorManager manager, long coll);
    public static native void jfvCollection_refresh(int session, ErrorManager manager, long coll, int mode);
    public static native void jfvCollection_removeAllDeleted(int session, ErrorManager manager, long coll);
    public static native boolean jfvTreeSet_add(int session, ErrorManager manager, long coll, long elem);
    public static native boolean jfvTreeSet_remove(int session, ErrorManager manager, long coll, long elem);
    public static native void jfvTreeSet_clear(int session, ErrorManager manager, long coll);
    public static native int jfvTreeSet_size(int session, ErrorManager manager, long coll);
    public static native boolean jfvTreeSet_containsAll(int session, ErrorManager manager, long coll, long other);
    public static native boolean jfvTreeSet_removeAll(int session, ErrorManager manager, long coll, long other);
    public static native boolean jfvTreeSet_retainAll(int session, ErrorManager manager, long coll, long other);
    public static native long jfvBTree_iterator(int session, ErrorManager manager, long coll);

    public static native long jfvTreeSet_first(int session, ErrorManager manager, long coll);
    public static native long jfvTreeSet_last(int session, ErrorManager manager, long coll);
    public static native long jfvBTree_get(int session, ErrorManager manager, long coll, int index);
    public static native int jfvBTree_indexOf(int session, ErrorManager manager, long coll, long elem, int from);
    public static native int jfvBTree_lastIndexOf(int session, ErrorManager manager, long coll, long elem, int from);
    public static native long jfvBTree_getComparator(int session, ErrorManager manager, long coll);
    public static native void jfvBTree_compact(int session, ErrorManager manager, long coll);
    public static native void jfvBTree_maxNodesPerCountainer(int session, ErrorManager manager, long coll, int n);
    public static native void jfvBTree_maxVArraysPerCountainer(int session, ErrorManager manager, long coll, int n);
    public static native void jfvHashSet_maxBucketsPerContainer(int session, ErrorManager manager, long coll, int n);
    public static native void jfvTreeList_add(int session, ErrorManager manager, long coll, int index, long elem);
    public static native void jfvTreeList_set(int session, ErrorManager manager, long coll, int index, long elem);
    public static native void jfvTreeList_remove(int session, ErrorManager manager, long coll, int index);

    public static native void jfvHashMap_put(int session, ErrorManager manager, long coll, long key, long value);
    public static native long jfvHashMap_get(int session, ErrorManager manager, long coll, long key);
    public static native boolean jfvHashMap_containsKey(int session, ErrorManager manager, long coll, long key);
    public static native boolean jfvHashMap_containsValue(int session, ErrorManager manager, long coll, long value);
    public static native long jfvHashMap_keyIterator(int session, ErrorManager manager, long coll);
    public static native long jfvHashMap_valueIterator(int session, ErrorManager manager, long coll);
    public static native void jfvTreeMap_put(int session, ErrorManager manager, long coll, long key, long value);
    public static native long jfvTreeMap_get(int session, ErrorManager manager, long coll, long key);
    public static native boolean jfvTreeMap_containsValue(int session, ErrorManager manager, long coll, long value);
    public static native long jfvTreeMap_valueIterator(int session, ErrorManager manager, long coll);

    public static native boolean jfvHashSet_addWithCompare(int session, ErrorManager manager, long coll, long elem, Object x, Object y);
    public static native boolean jfvTreeSet_addWithCompare(int session, ErrorManager manager, long coll, long elem, Object x, Object y);
    public static native boolean jfvHashSet_containsWithCompare(int session, ErrorManager manager, long coll, int hash, Object x, Object y);
    public static native boolean jfvBTree_containsWithCompare(int session, ErrorManager manager, long coll, Object x, Object y);
    public static native boolean jfvHashSet_removeWithCompare(int session, ErrorManager manager, long coll, Object x, Object y);
    public static native boolean jfvTreeSet_removeWithCompare(int session, ErrorManager manager, long coll, Object x, Object y);
    public static native void jfvHashMap_putWithCompare(int session, ErrorManager manager, long coll, long key, long value, Object x, Object y);
    public static native void jfvTreeMap_putWithCompare(int session, ErrorManager manager, long coll, long key, long value, Object x, Object y);
    public static native long jfvHashMap_getWithCompare(int session, ErrorManager manager, long coll, Object x, Object y, int hash);
    public static native long jfvTreeMap_getWithCompare(int session, ErrorManager manager, long coll, Object x, Object y);

    public static native int jfvCompare_compareFvId(int session, ErrorManager manager, long a, long b);
    public static native int jfvCompare_hashFvId(int session, ErrorManager manager, long a);

    // ---- Collection iterators: a native iterator is the address of a library
    // iterator, deleted by jfvCollectionIterator_finalize only.

    public static native boolean jfvCollectionIterator_hasNext(int session, ErrorManager manager, long itr);
    public static native boolean jfvCollectionIterator_hasPrevious(int session, ErrorManager manager, long itr);
    public static native long jfvCollectionIterator_next(int session, ErrorManager manager, long itr);
    public static native long jfvCollectionIterator_previous(int session, ErrorManager manager, long itr);
    public static native int jfvCollectionIterator_nextIndex(int session, ErrorManager manager, long itr);
    public static native int jfvCollectionIterator_previousIndex(int session, ErrorManager manager, long itr);
    public static native long jfvCollectionIterator_current(int session, ErrorManager manager, long itr);
    public static native long jfvCollectionIterator_currentValue(int session, ErrorManager manager, long itr);
    public static native long jfvCollectionIterator_at(int session, ErrorManager manager, long itr, int index);
    public static native void jfvCollectionIterator_goTo(int session, ErrorManager manager, long itr, long elem);
    public static native void jfvCollectionIterator_moveCurrentTo(int session, ErrorManager manager, long itr, long elem);
    public static native void jfvCollectionIterator_set(int session, ErrorManager manager, long itr, long elem);
    public static native void jfvCollectionIterator_remove(int session, ErrorManager manager, long itr);
    public static native int jfvHashIterator_goTo(int session, ErrorManager manager, long itr, int hash, Object x, Object y);
    public static native int jfvTreeIterator_goTo(int session, ErrorManager manager, long itr, Object x, Object y);
    public static native void jfvCollectionIterator_finalize(int session, ErrorManager manager, long itr);
}
