package com.ferv.pm;

/**
 * Start-up of the native half: loading libfvjni (which starts the kernel's
 * process) and its version numbers.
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
}
