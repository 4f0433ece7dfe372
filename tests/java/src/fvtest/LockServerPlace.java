package fvtest;

/** Where the in-process lock server of a test program keeps its files. */
public final class LockServerPlace {
    static {
        System.loadLibrary("fvjtest");
    }

    private LockServerPlace() {}

    /** The spool directory (ending in '/') of the next start; false when the plug-in is not found. */
    public static native boolean spoolIn(String directory);
}
