package com.ferv.pm;

/**
 * An index key description, a persistent object named by its identifier:
 * the indexed class, the unique flag and key fields in the order they were
 * added. Indexes of it are created and dropped in a container, a database
 * (identifiers) or the federation (its native handle). Refusals go to the
 * error manager and answer 0.
 */
public class fvKeyDescPersistor {
    public final int session;
    public final ErrorManager errors;
    public final long id;

    public fvKeyDescPersistor(int session, ErrorManager errors, long id) {
        this.session = session;
        this.errors = errors;
        this.id = id;
    }

    /** A description kept in the container; null when none was made. */
    public static fvKeyDescPersistor inContainer(int session, ErrorManager errors, long cont,
                                                 long typeN, boolean unique) {
        long id = ExternalInterface.jfvKeyDescCont(session, errors, cont, typeN, unique);
        return id == 0 ? null : new fvKeyDescPersistor(session, errors, id);
    }

    /** A description kept in the database's container "fvDBKeyDescs", made
     * when the database has none; null when none was made. */
    public static fvKeyDescPersistor inDatabase(int session, ErrorManager errors, long db, int typeN,
                                                boolean unique) {
        long id = ExternalInterface.jfvKeyDescDB(session, errors, db, typeN, unique);
        return id == 0 ? null : new fvKeyDescPersistor(session, errors, id);
    }

    /** A new key field of the description's class, kept near it. */
    public long newField(String memberName) {
        return ExternalInterface.jfvKeyField(session, errors, id, getTypeN(), memberName);
    }

    public boolean addField(long keyField) {
        return ExternalInterface.jfvKeyDesc_addField(session, errors, id, keyField) != 0;
    }

    public boolean createIndexIn(long cont) {
        return ExternalInterface.jfvKeyDesc_createIndexCont(session, errors, id, cont) != 0;
    }

    public boolean createIndexInDatabase(long db) {
        return ExternalInterface.jfvKeyDesc_createIndexDB(session, errors, id, db) != 0;
    }

    public boolean createIndexInFederation(fvFDObjPersistor fd) {
        return ExternalInterface.jfvKeyDesc_createIndexFD(session, errors, id, fd.externalHandle) != 0;
    }

    public boolean dropIndexIn(long cont) {
        return ExternalInterface.jfvKeyDesc_dropIndexCont(session, errors, id, cont) != 0;
    }

    public boolean dropIndexInDatabase(long db) {
        return ExternalInterface.jfvKeyDesc_dropIndexDB(session, errors, id, db) != 0;
    }

    public boolean dropIndexInFederation(fvFDObjPersistor fd) {
        return ExternalInterface.jfvKeyDesc_dropIndexFD(session, errors, id, fd.externalHandle) != 0;
    }

    public boolean removeIndexes() {
        return ExternalInterface.jfvKeyDesc_removeIndexes(session, errors, id) != 0;
    }

    public long getTypeN() { return ExternalInterface.jfvKeyDesc_getTypeN(session, errors, id); }

    public String getTypeName() { return ExternalInterface.jfvKeyDesc_getTypeName(session, errors, id); }

    public boolean isConsistent() { return ExternalInterface.jfvKeyDesc_isConsistent(session, errors, id); }

    public boolean isUnique() { return ExternalInterface.jfvKeyDesc_isUnique(session, errors, id); }

    public long nField() { return ExternalInterface.jfvKeyDesc_nField(session, errors, id); }
}
