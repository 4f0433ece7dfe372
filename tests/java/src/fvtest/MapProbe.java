package fvtest;

import com.ferv.pm.ErrorManager;

/**
 * Natives of the member-map test program: objects of the test classes of
 * every member kind, their stored bytes, and one member map of a named
 * leaf run over a member and a Java field.
 */
final class MapProbe {
    static {
        System.loadLibrary("fvjni");
        System.loadLibrary("fvjmapprobe");
    }

    private MapProbe() {}

    /** A new object of the class near the object or container; its identifier, 0 when refused. */
    static native long create(int s, ErrorManager m, long near, int typeN);

    /** A new object of the class in the database's default container. */
    static native long createInDatabase(int s, ErrorManager m, int db, int typeN);

    static native int delete(int s, ErrorManager m, long id);

    /** readBuffer of the leaf's map over the member and the field (extra: interface or element class). */
    static native int read(int s, ErrorManager m, String leaf, String member, long id, Object target,
                           String field, String signature, String extra, Object persistor, int check);

    /** writeBuffer of the leaf's map, the object opened for update first. */
    static native int write(int s, ErrorManager m, String leaf, String member, long id, Object source,
                            String field, String signature, String extra, Object persistor);

    /** writeBuffer of the leaf's map, the object opened for read only (-1: not even that). */
    static native int writeReadOnly(int s, ErrorManager m, String leaf, String member, long id, Object source,
                                    String field, String signature, Object persistor);

    /** size bytes at offset in the member, zero-extended; -1 when not there. */
    static native long getRaw(int s, ErrorManager m, long id, String member, int offset, int size);

    static native int setRaw(int s, ErrorManager m, long id, String member, int offset, int size, long value);

    /** -1 when the variable-size array has no storage, else its count. */
    static native int varrayCount(int s, ErrorManager m, long id, String member);

    static native long[] getVArray(int s, ErrorManager m, long id, String member, int elementSize);

    static native int setVArray(int s, ErrorManager m, long id, String member, int elementSize, long[] values);

    /** The string converters over a reference member. */
    static native int putString(int s, ErrorManager m, long id, String member, String value, Object persistor);

    /** {status as text, the string}. */
    static native Object[] getString(int s, ErrorManager m, long id, String member, Object persistor);
}
