package com.ferv.pm.tmi;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;

/**
 * A handle on a stored schema in one session. Making one also allows
 * transitional association changes for the whole process. Close it to
 * release the schema.
 */
public final class FtiSchemaRef implements AutoCloseable {
    public static final int READ = 1, UPDATE = 2;

    final int session;
    final ErrorManager manager;
    /** The native handle's address; 0 once closed. */
    public long externalHandle;

    public FtiSchemaRef(int session, ErrorManager manager) {
        this.session = session;
        this.manager = manager;
        externalHandle = ExternalInterface.jFtiSchemaRef_new(session, manager);
    }

    /** The schema of that name, open in the mode (READ or UPDATE); false when there is none. */
    public boolean find(String name, int mode) {
        return ExternalInterface.jFtiSchemaRef_findName(session, manager, externalHandle, name, mode) != 0;
    }

    public String name() {
        return ExternalInterface.jFtiSchemaRef_schemaName(session, manager, externalHandle);
    }

    public long number() {
        return ExternalInterface.jFtiSchemaRef_schemaNumber(session, manager, externalHandle);
    }

    @Override
    public void close() {
        ExternalInterface.jFtiSchemaRef_close(session, manager, externalHandle);
        externalHandle = 0;
    }
}
