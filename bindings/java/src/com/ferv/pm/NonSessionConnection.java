package com.ferv.pm;

/** Natives that need no session of the binding. */
public final class NonSessionConnection {
    static {
        System.loadLibrary("fvjni");
    }

    private NonSessionConnection() {}

    /** The Java class of a dotted class name, or null. */
    public static Class<?> findClass(String name) {
        try {
            return Class.forName(name);
        } catch (ClassNotFoundException e) {
            return null;
        }
    }

    public static native boolean jexists(String bootFile);

    /** The environment's FV_FD_BOOT, "" when unset. */
    public static native String jgetFV_FD_BOOT();

    public static native void jfvSetDIZUsage(int usage);

    public static native void jfvExitCleanup();

    /** 0: a session-bound call makes its session current; any other value: it leaves the thread's context alone. */
    public static native void jsetKernelOptions(int options);

    public static native boolean jfvCheckLS(String host);

    public static native boolean jfvStartInternalLS();

    public static native boolean jfvStopInternalLS(int wait, boolean force);

    public static native Object jSchemaManager_invokeRelInfoMethod(Class<?> target, String methodName,
                                                                   String signature);
}
