package com.ferv.pm;

/** Natives that work on Java objects alone, without a session. */
public final class Access {
    static {
        System.loadLibrary("fvjni");
    }

    private Access() {}

    /**
     * Stores in owner's field fieldName a new relationship object of
     * relationshipClass made with (owner, fieldName): kind 0 a to-one field,
     * 1 a to-many field; any other kind throws FervRuntimeException.
     */
    public static native void jfvObj_createRelationshipField(Object owner, int kind,
                                                             Class<?> relationshipClass,
                                                             String fieldName);
}
