package com.ferv.db.util;

/**
 * A comparison by value for the persistent collections' look-ups
 * ("WithCompare"): the collection library calls it back, during the call
 * it is given to, for the argument x of that call.
 */
public interface ObjectComparator {
    /**
     * The order of x before the stored element whose identifier is
     * storedId (its database and container number in the high 32 bits,
     * page and slot in the low ones): negative, 0 when they are equal,
     * positive. A sorted collection searches by it, so it must agree with
     * the collection's order.
     */
    int compare(Object x, long storedId);

    /**
     * The hash of x. A hash collection keeps an element added by value in
     * the bucket of this hash, so a look-up by value must be given the
     * same hash.
     */
    int hash(Object x);

    /**
     * The identifier, as the natives take it, of a stored element handed to
     * compare.
     */
    static long identifierOf(long storedId) {
        long db = storedId >>> 48, oc = (storedId >>> 32) & 0xFFFF;
        long page = (storedId >>> 16) & 0xFFFF, slot = storedId & 0xFFFF;
        return db | oc << 16 | page << 32 | slot << 48;
    }
}
