package fvtest;

/**
 * The Java class of the persistent class Misfits (7703): fields that do not
 * fit their members (a long[] for an int array, a byte for a uint8) and no
 * field for the association "link".
 */
public final class Misfits {
    public long[] longs;
    public int ok;
    public byte small;
}
