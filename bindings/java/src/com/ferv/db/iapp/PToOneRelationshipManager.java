package com.ferv.db.iapp;

import com.ferv.pm.ErrorManager;

/**
 * Carries out the operations of a to-one relationship field. Objects are
 * identifiers; a target of 0 is none. Kernel refusals reach the error
 * manager; a null source throws FervRuntimeException.
 */
public interface PToOneRelationshipManager {
    /** Whether the source is linked to the target (to anything for 0). */
    boolean exists(int session, ErrorManager errors, long source, long target);

    /** Links the source to the target. */
    void set(int session, ErrorManager errors, long source, long target);

    /** The linked target, -1 when there is none. */
    long get(int session, ErrorManager errors, long source);

    /** Removes the link (and its inverse). */
    void clear(int session, ErrorManager errors, long source);
}
