package com.ferv.pm.tmi;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;

/**
 * A handle on one class description in one session: made by create, a
 * find or change, read through the schema natives, and closed (which saves
 * what the description still has pending). Members are inserted from
 * descriptors the caller made; their annotations are read and written by
 * the looked-up descriptor of their position.
 */
public final class FtiClassRef implements AutoCloseable {
    public static final int READ = 1, UPDATE = 2;

    final int session;
    final ErrorManager manager;
    /** The native handle's address; 0 once closed. */
    public long externalHandle;

    public FtiClassRef(int session, ErrorManager manager) {
        this.session = session;
        this.manager = manager;
        externalHandle = ExternalInterface.jFtiClassRef_new(session, manager);
    }

    /** A new class in the schema (class number 0: the schema's next one). */
    public boolean create(FtiSchemaRef schema, String name, long classNumber, boolean allowNewVersion) {
        return ExternalInterface.jFtiClassRef_create(session, manager, externalHandle, schema.externalHandle,
                                                     name, classNumber, allowNewVersion) != 0;
    }

    /** The class of that name in the schema; version 0 is the newest. */
    public boolean find(FtiSchemaRef schema, String name, int version, int mode) {
        return ExternalInterface.jFtiClassRef_findName(session, manager, externalHandle, schema.externalHandle,
                                                       name, version, mode) != 0;
    }

    public long classNumber() {
        return ExternalInterface.jFtiClass_classNumber(session, manager, externalHandle);
    }

    public long memberCount() {
        return ExternalInterface.jFtiClass_memberCount(session, manager, externalHandle);
    }

    /** Appends the member that the descriptor's address describes; false when refused. */
    public boolean append(long member) {
        return ExternalInterface.jFtiClass_addMemberAfterID(session, manager, externalHandle, member, 0) != 0;
    }

    /** The kernel's descriptor of the member at the position (the invalid one when there is none). */
    public long member(int position) {
        return ExternalInterface.jFtiClass_memberPos(session, manager, externalHandle, position);
    }

    public String memberName(int position) {
        return ExternalInterface.jFtiAbstractMember_memberName(session, manager, member(position));
    }

    public String annotation(int position) {
        return ExternalInterface.jFtiAbstractDesc_getAnnotation(session, manager, member(position), externalHandle);
    }

    public void annotate(int position, String text) {
        ExternalInterface.jFtiAbstractDesc_setAnnotation(session, manager, member(position), externalHandle, text);
    }

    /** Whether the member's annotation is exactly text. */
    public boolean isAnnotatedWith(int position, String text) {
        return text.equals(annotation(position));
    }

    public boolean save() {
        return ExternalInterface.jFtiClassRef_save(session, manager, externalHandle) != 0;
    }

    @Override
    public void close() {
        ExternalInterface.jFtiClassRef_close(session, manager, externalHandle);
        externalHandle = 0;
    }
}
