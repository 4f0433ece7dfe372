package fvtest;

import com.ferv.db.app.fvObj;

/**
 * The Java class of the collection library's comparator (fvCompare): a
 * stored one with descending set orders a sorted collection from the
 * highest identifier down.
 */
public class DescendingOrder extends fvObj {
    // The stored member is an unsigned 32-bit number, a long in Java.
    public long descending;
}
