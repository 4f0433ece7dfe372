package com.ferv.pm;

/**
 * A database of a federated database, held by its identifier within a
 * session. Kernel errors of its calls go to the session's error manager;
 * a look-up that finds nothing answers null.
 */
public class fvDBObjPersistor {
    private final int session;
    private final ErrorManager manager;
    private final long id;

    private fvDBObjPersistor(int session, ErrorManager manager, long id) {
        this.session = session;
        this.manager = manager;
        this.id = id;
    }

    /** The database of the identifier, null when there is none. */
    public static fvDBObjPersistor fromId(int session, ErrorManager manager, long id) {
        long valid = ExternalInterface.jfvDBObj_newFromId(session, manager, id);
        return valid == -1 ? null : new fvDBObjPersistor(session, manager, valid);
    }

    /** A new database in the federation fd (a native federation handle); null when refused. */
    public static fvDBObjPersistor create(int session, ErrorManager manager, long fd, String name) {
        long made = ExternalInterface.jfvDBObj_new(session, manager, fd, name);
        return made == -1 ? null : new fvDBObjPersistor(session, manager, made);
    }

    /** A new database with its first container's pages and growth, its file's place
     * (null: the partition's) and its first image's weight; null when refused. */
    public static fvDBObjPersistor create(int session, ErrorManager manager, long fd, String name,
                                 long initialPages, long percentGrow, String host, String path,
                                 long weight) {
        long made = ExternalInterface.jfvDBObj_new(session, manager, fd, name, initialPages,
                                                   percentGrow, host, path, weight);
        return made == -1 ? null : new fvDBObjPersistor(session, manager, made);
    }

    public long id() { return id; }

    public String name() { return ExternalInterface.jfvDBObj_name(session, manager, id); }

    public String fileName() { return ExternalInterface.jfvDBObj_fileName(session, manager, id); }

    public long numContObjs() { return ExternalInterface.jfvDBObj_numContObjs(session, manager, id); }

    public boolean isReadOnly() { return ExternalInterface.jfvDBObj_isReadOnly(session, manager, id); }

    public void setReadOnly(boolean readOnly) {
        ExternalInterface.jfvDBObj_setReadOnly(session, manager, id, readOnly);
    }

    /** Locks the database for the transaction: 0 read, 1 update. */
    public void lock(int lockMode) { ExternalInterface.jfvDBObj_lock(session, manager, id, lockMode); }

    /** The named container's identifier, -1 when there is none. */
    public long container(String name) {
        return ExternalInterface.jfvDBObj_connectionIdForContainer(session, manager, id, name);
    }

    public long numImages() { return ExternalInterface.jfvDBObj_numImages(session, manager, id); }

    public boolean isAvailable() { return ExternalInterface.jfvDBObj_isAvailable(session, manager, id); }

    /** The partition of the database's only image, null when it has several. */
    public fvAPObjPersistor containingPartition() {
        long ap = ExternalInterface.jfvDBObj_containingPartition(session, manager, id);
        return ap == -1 ? null : fvAPObjPersistor.of(session, manager, ap);
    }

    public void changePartition(fvAPObjPersistor partition) {
        ExternalInterface.jfvDBObj_changePartition(session, manager, id, partition.id());
    }

    /** Adds an image in the partition; an empty or null host or path takes the partition's. */
    public void replicate(fvAPObjPersistor partition, String host, String path, long weight) {
        ExternalInterface.jfvDBObj_replicate(session, manager, id, partition.id(), host, path, weight);
    }

    /** The tie-breaker's partition, null when there is none. */
    public fvAPObjPersistor tieBreaker() {
        long ap = ExternalInterface.jfvDBObj_getTieBreaker(session, manager, id);
        return ap == -1 ? null : fvAPObjPersistor.of(session, manager, ap);
    }

    /** Makes the partition the tie-breaker; null removes it. */
    public void setTieBreaker(fvAPObjPersistor partition) {
        if (partition == null) ExternalInterface.jfvDBObj_clearTieBreaker(session, manager, id);
        else ExternalInterface.jfvDBObj_setTieBreaker(session, manager, id, partition.id());
    }

    public void delete() { ExternalInterface.jfvDBObj_delete(session, manager, id); }

    @Override
    public boolean equals(Object other) {
        return other instanceof fvDBObjPersistor && ((fvDBObjPersistor) other).id == id;
    }

    @Override
    public int hashCode() { return Long.hashCode(id); }
}
