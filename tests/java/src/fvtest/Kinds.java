package fvtest;

import com.ferv.db.app.ToOneRelationship;

/** The Java class of the persistent class Kinds (7702): one field of each mapped kind. */
public final class Kinds {
    public boolean flag;
    public short small;
    public byte tiny;
    public byte letter;
    public char code;
    public int wide;
    public long count;
    public long huge;
    public double ratio;
    public StringBuffer text;
    public java.util.Date born;
    public java.sql.Timestamp at;
    public java.util.Date when;
    public int[][] grid;
    public Object[] things;
    public java.sql.Date[] days;
    public java.util.Date[] times;
    public ArrayHolder holder;
    public ArrayHolder box;
    public short[] values;
    public ToOneRelationship link;
}
