package com.ferv.pm;

/**
 * Start-up of the native half. Loading libfvjni starts the kernel's
 * process; then jfvInitAllThreads is called once and jInitBinding once, in
 * that order.
 */
public final class Binding {
    static {
        System.loadLibrary("fvjni");
    }

    private Binding() {}

    /** The build of the native half. */
    public static native int getBuildVersion();

    /** The version of the interface between the two halves. */
    public static native int getInterfaceVersion();

    /** Makes the session table and starts the kernel; the kernel's status. */
    public static native int jfvInitAllThreads(int fileTableSize, int initialPages, int maxPages,
                                               boolean installSignalHandler);

    /** Resolves the Java classes, fields and methods the native half uses and registers session 0. */
    public static native boolean jInitBinding();
}
