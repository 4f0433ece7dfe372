package fvtest;

/** The Java class of the persistent class ArrayHolder (7701): Java array fields. */
public final class ArrayHolder {
    public int serial;
    public int[] ints;
    public int[][] grid;
    public boolean[][] flags;
    public char[][] letters;
    public double[][] reals;
    public byte[][][] cube;
    public long[][] longs;
    public short[][] shorts;
    public float[][] floats;
    public String[] words;
    public java.sql.Date[] days;
    public java.sql.Timestamp[][] moments;
    public ArrayHolder[] friends;
    public ArrayHolder[][] crew;
}
