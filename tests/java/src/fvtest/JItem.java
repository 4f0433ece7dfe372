package fvtest;

import com.ferv.db.app.fvObj;

/** The Java class of the persistent test class JItem. */
public class JItem extends fvObj {
    public int count;
    public short small;
    public JItem b;
    public JItem abc;
    public java.util.Date when;
    public int[] ints;
}
