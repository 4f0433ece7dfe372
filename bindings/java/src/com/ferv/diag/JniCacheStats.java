package com.ferv.diag;

/** Prints how many JNI look-ups the native half's cache has saved. */
public final class JniCacheStats {
    static {
        System.loadLibrary("fvjni");
    }

    private JniCacheStats() {}

    public static native void print();
}
