package fvtest;

import com.ferv.pm.ErrorManager;

/** Test natives (libfvjarrayprobe) that look at member maps and stored arrays from inside. */
public final class ArrayProbe {
    static {
        System.loadLibrary("fvjarrayprobe");
    }

    private ArrayProbe() {}

    /**
     * The maps of a class map built for the class, in list order: "member Leaf",
     * array maps with " depth N", the array of persistent objects with " of Class",
     * reference maps with " reference"; then "relationship kind K to-many T"; last
     * "pending " and the exception the build left pending (taken).
     */
    public static native String[] maps(int session, ErrorManager m, long typeN,
                                       String persistentName, String javaName, Class<?> cls);

    /** The fetch indexes of the flat index in a read whose stored dimensions are dims. */
    public static native int[] fetchIndexes(int[] dims, int flat);

    /** {dimension count, dimensions..., element count, elements...} of an int array object. */
    public static native int[] storedInts(int session, ErrorManager m, long arrayObject);

    /** Replaces the stored dimensions of an array object. */
    public static native boolean setDimensions(int session, ErrorManager m, long arrayObject,
                                               int[] dims);

    /** The identifier in the object's reference member, -1 without such a member. */
    public static native long reference(int session, ErrorManager m, long object, String member);
}
