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
}
