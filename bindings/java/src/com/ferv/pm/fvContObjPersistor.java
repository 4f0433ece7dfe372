package com.ferv.pm;

/**
 * A container, named by the identifier of its container object, with the
 * session and error manager its calls run under. Kernel errors go to the
 * manager; a failed look-up or iteration answers -1.
 */
public class fvContObjPersistor {
    public final int session;
    public final ErrorManager errors;
    public final long id;

    public fvContObjPersistor(int session, ErrorManager errors, long id) {
        this.session = session;
        this.errors = errors;
        this.id = id;
    }

    /** A new container of the class in the database; null when refused. A
     * null or empty name makes an unnamed container. */
    public static fvContObjPersistor create(int session, ErrorManager errors, long db, long typeN,
                                            String name, long hash, long initialPages,
                                            long percentGrow) {
        long id = ExternalInterface.jfvContObj_new(session, errors, db, typeN, name, hash,
                                                   initialPages, percentGrow);
        return id == -1 ? null : new fvContObjPersistor(session, errors, id);
    }

    public String name() { return ExternalInterface.jfvContObj_name(session, errors, id); }

    public long nPage() { return ExternalInterface.jfvContObj_nPage(session, errors, id); }

    public long percentGrow() { return ExternalInterface.jfvContObj_percentGrow(session, errors, id); }

    public int hash() { return ExternalInterface.jfvContObj_hash(session, errors, id); }

    public boolean isUpdated() { return ExternalInterface.jfvContObj_isUpdated(session, errors, id); }

    public long containedIn() { return ExternalInterface.jfvContObj_containedIn(session, errors, id); }

    /** The controlling partition, -1 when none took the container over. */
    public long controlledBy() { return ExternalInterface.jfvContObj_controlledBy(session, errors, id); }

    public void transferControl(long partition) {
        ExternalInterface.jfvContObj_transferControl(session, errors, id, partition);
    }

    public void returnControl() { ExternalInterface.jfvContObj_returnControl(session, errors, id); }

    /** 1 opens for update; any other mode for read. */
    public void lockNoProp(int lockMode) {
        ExternalInterface.jfvContObj_lockNoProp(session, errors, id, lockMode);
    }

    public void refreshOpen(int mode) { ExternalInterface.jfvContObj_refreshOpen(session, errors, id, mode); }

    public void releaseReadLock() { ExternalInterface.jfvContObj_releaseReadLock(session, errors, id); }

    public void delete() { ExternalInterface.jfvContObj_delete(session, errors, id); }

    public void deleteNoProp() { ExternalInterface.jfvContObj_deleteNoProp(session, errors, id); }

    public void convertObjects() { ExternalInterface.jfvContObj_convertObjects(session, errors, id); }

    public long lookupObj(String name, int mode) {
        return ExternalInterface.jfvContObj_lookupObj(session, errors, id, name, mode);
    }

    public boolean existObj(String name) {
        return ExternalInterface.jfvContObj_existObj(session, errors, id, name);
    }

    /** Iterations stepped with jItrNextObj and closed with jItrCloseObjItr. */
    public long scan(long typeN) { return ExternalInterface.jfvContObjScanItr(session, errors, id, typeN); }

    public long scan(long typeN, int accessMode, String predicate) {
        return ExternalInterface.jfvContObjScanPredItr(session, errors, id, typeN, accessMode, predicate);
    }

    public long contents() { return ExternalInterface.jfvContObjContainedObjItr(session, errors, id); }
}
