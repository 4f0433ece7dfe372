package com.ferv.db.iapp;

import com.ferv.pm.ErrorManager;

/**
 * Carries out the operations of a to-many relationship field. Objects are
 * identifiers; a target of 0 is none. Kernel refusals reach the error
 * manager; a null source throws FervRuntimeException. Iterations are native
 * object iterators (-1 when none was started), stepped with jItrNextObj and
 * closed with jItrCloseObjItr.
 */
public interface PToManyRelationshipManager {
    /** Whether the source is linked to the target (to anything for 0). */
    boolean exists(int session, ErrorManager errors, long source, long target);

    /** Adds a link to the target. */
    void add(int session, ErrorManager errors, long source, long target);

    /** Removes every link to the target. */
    void remove(int session, ErrorManager errors, long source, long target);

    /** Removes every link of the field. */
    void clear(int session, ErrorManager errors, long source);

    /** The linked targets. */
    long iterator(int session, ErrorManager errors, long source);

    /** The linked targets that satisfy the predicate, read against the other end's class. */
    long iterator(int session, ErrorManager errors, long source, int accessMode, String predicate);
}
