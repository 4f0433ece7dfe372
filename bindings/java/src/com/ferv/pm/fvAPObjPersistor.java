package com.ferv.pm;

/**
 * An autonomous partition of a federated database, held by its identifier
 * within a session. Kernel errors of its calls go to the session's error
 * manager.
 */
public class fvAPObjPersistor {
    private final int session;
    private final ErrorManager manager;
    private final long id;

    private fvAPObjPersistor(int session, ErrorManager manager, long id) {
        this.session = session;
        this.manager = manager;
        this.id = id;
    }

    static fvAPObjPersistor of(int session, ErrorManager manager, long id) {
        return new fvAPObjPersistor(session, manager, id);
    }

    /** The partition named in the federation fd (a native federation handle), null when none. */
    public static fvAPObjPersistor find(int session, ErrorManager manager, long fd, String name) {
        long ap = ExternalInterface.jfvFDObj_hasAP(session, manager, fd, name);
        return ap == -1 ? null : new fvAPObjPersistor(session, manager, ap);
    }

    /**
     * A new partition; boot file and journal directory take the kernel's
     * defaults beside the system database. The name, the lock-server host
     * and the system database's path are required (FervRuntimeException);
     * null when the kernel refuses.
     */
    public static fvAPObjPersistor create(int session, ErrorManager manager, long fd, String systemName,
                                 String lockServerHost, String sysDBFileHost, String sysDBFilePath) {
        long made = ExternalInterface.jfvAPObj(session, manager, fd, systemName, lockServerHost,
                                               sysDBFileHost, sysDBFilePath);
        return made == -1 ? null : new fvAPObjPersistor(session, manager, made);
    }

    public long id() { return id; }

    public String name() { return ExternalInterface.jfvAPObj_name(session, manager, id); }

    public String lockServerHost() { return ExternalInterface.jfvAPObj_lockServerHost(session, manager, id); }

    public String sysDBFilePath() { return ExternalInterface.jfvAPObj_sysDBFilePath(session, manager, id); }

    public String bootFilePath() { return ExternalInterface.jfvAPObj_bootFilePath(session, manager, id); }

    public String jnlDirPath() { return ExternalInterface.jfvAPObj_jnlDirPath(session, manager, id); }

    public boolean isAvailable() { return ExternalInterface.jfvAPObj_isAvailable(session, manager, id); }

    public boolean isOffline() { return ExternalInterface.jfvAPObj_isOffline(session, manager, id); }

    public void markOffline() { ExternalInterface.jfvAPObj_markOffline(session, manager, id); }

    public void markOnline() { ExternalInterface.jfvAPObj_markOnline(session, manager, id); }

    /** Every container the partition controls goes back to its database's partition. */
    public void returnAll() { ExternalInterface.jfvAPObj_returnAll(session, manager, id); }

    public void delete() { ExternalInterface.jfvAPObj_delete(session, manager, id); }

    @Override
    public boolean equals(Object other) {
        return other instanceof fvAPObjPersistor && ((fvAPObjPersistor) other).id == id;
    }

    @Override
    public int hashCode() { return Long.hashCode(id); }
}
