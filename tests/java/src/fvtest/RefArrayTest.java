package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.fvId;

/**
 * Persistent arrays of object references: slots put and found (null
 * included), removed, cleared from a slot on, deleted with the shift
 * towards the front, moved between arrays, inserted with the shift towards
 * the end (refused when it would push a reference out), read out of range,
 * and their contents after a commit in a new transaction.
 *   RefArrayTest FIXTURE
 */
public final class RefArrayTest {
    static final long NULL = -1;

    static int s;
    static ErrorManager m;
    static Check check = new Check();

    /** An array of the given slots (NULL: a null slot) next to near. */
    static long array(long near, long... slots) {
        long a = ExternalInterface.jfvArrayOfObjectPersistor_new(s, m, near, slots.length);
        for (int i = 0; i < slots.length; i++)
            ExternalInterface.jfvArrayOfObjectPersistor_put(s, m, a, i, slots[i]);
        return a;
    }

    /** The slots, 0 for a null one. */
    static long[] slots(long a) {
        int n = ExternalInterface.jfvArrayOfObjectPersistor_size(s, m, a);
        long[] out = new long[n];
        for (int i = 0; i < n; i++) out[i] = ExternalInterface.jfvArrayOfObjectPersistor_get(s, m, a, i, null);
        return out;
    }

    static String show(long[] v) {
        StringBuilder b = new StringBuilder("{");
        for (long x : v) b.append(b.length() > 1 ? "," : "").append(x == 0 ? "null" : Long.toString(x));
        return b.append('}').toString();
    }

    static void slotsAre(long a, String what, long... expected) {
        long[] want = new long[expected.length];
        for (int i = 0; i < expected.length; i++) want[i] = expected[i] == NULL ? 0 : expected[i];
        String got = show(slots(a));
        check.that(got.equals(show(want)), what + ": expected " + show(want) + ", got " + got);
    }

    public static void main(String[] args) throws Exception {
        ObjectFederation of = ObjectFederation.make(args[0]);
        s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        m = o.m;
        long near = of.fed.greeter;
        // Four distinct objects to refer to.
        long a = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long b = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long c = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long d = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long v = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        check.that(a > 0 && b > 0 && c > 0 && d > 0 && v > 0, "five objects" + Federation.describe(m));

        // A new array: null slots; put(-1) stores null and find(-1) finds it.
        long arr = ExternalInterface.jfvArrayOfObjectPersistor_new(s, m, near, 3);
        check.that(arr != 0, "a new array" + Federation.describe(m));
        check.equal(3, ExternalInterface.jfvArrayOfObjectPersistor_size(s, m, arr), "size");
        ExternalInterface.jfvArrayOfObjectPersistor_put(s, m, arr, 0, a);
        ExternalInterface.jfvArrayOfObjectPersistor_put(s, m, arr, 1, b);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_put(s, m, arr, 1, NULL), "put(-1)");
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_find(s, m, arr, NULL), "find(-1): the first null slot");
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_find(s, m, arr, a), "find(a)");
        check.equal(-1, ExternalInterface.jfvArrayOfObjectPersistor_find(s, m, arr, d), "find of an absent one");
        check.that(m.errors().isEmpty(), "no errors so far" + Federation.describe(m));

        // The type number reported with a slot, and a null slot's.
        fvId id = new fvId();
        check.equal(a, ExternalInterface.jfvArrayOfObjectPersistor_get(s, m, arr, 0, id), "get(0)");
        check.equal(1001, id.typeN, "get reports the object's type");
        check.equal(a & 0xFFFF, id.DB, "get reports the database");

        // Out of range: put refused, get -1, each after the kernel's error.
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_put(s, m, arr, 3, a), "put past the end");
        check.that(!m.errors().isEmpty(), "the put's range error is posted");
        m.clear();
        check.equal(-1, ExternalInterface.jfvArrayOfObjectPersistor_get(s, m, arr, 7, id), "get past the end");
        check.that(!m.errors().isEmpty(), "the get's range error is posted");
        m.clear();

        // remove: the slot's identifier reported; 1 for a reference, 0 for a
        // null slot and for an index past the last slot.
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_remove(s, m, arr, 0, id), "remove a reference");
        check.equal(a >>> 48, id.slot, "remove reports what it removed");
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_remove(s, m, arr, 0, id), "remove on a null slot");
        check.that(id.DB == 0 && id.OC == 0 && id.page == 0 && id.slot == 0, "a null slot reports the null identifier");
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_remove(s, m, arr, 3, id), "remove past the end");
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_removeObject(s, m, arr, 3), "removeObject past the end");

        // removeAll from the last slot clears it alone; from the size: 0.
        long all = array(near, a, b, c);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_removeAll(s, m, all, 2), "removeAll(last)");
        slotsAre(all, "removeAll(last)", a, b, NULL);
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_removeAll(s, m, all, 3), "removeAll(size)");
        slotsAre(all, "removeAll(size) changes nothing", a, b, NULL);

        // deleteObjectAtIndex shifts the later slots forward, the last null.
        long del = array(near, a, b, c, d);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_deleteObjectAtIndex(s, m, del, 1, id), "delete slot 1");
        check.equal(b >>> 48, id.slot, "delete reports the removed one");
        slotsAre(del, "delete slot 1", a, c, d, NULL);
        ExternalInterface.jfvArrayOfObjectPersistor_deleteObjectAtIndex(s, m, del, 3, id);
        slotsAre(del, "delete the last slot", a, c, d, NULL);

        // moveObjects: the source's last count slots to the target's first.
        long x = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long y = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long z = ExternalInterface.jfvObj_createNearObj(s, m, 1001, near);
        long src = array(near, a, b, c), dst = array(near, x, y, z);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_moveObjects(s, m, src, dst, 2), "move 2");
        slotsAre(src, "move: source", a, NULL, NULL);
        slotsAre(dst, "move: target", b, c, z);
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_moveObjects(s, m, src, dst, 4), "move more than the source holds");
        slotsAre(src, "a refused move: source unchanged", a, NULL, NULL);
        slotsAre(dst, "a refused move: target unchanged", b, c, z);

        // insert: slots index .. index+count move one place towards the end;
        // a reference pushed out refuses the insert, nothing changed.
        long ins = array(near, a, b, NULL, d);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_insert(s, m, ins, 0, 1, v), "insert into {a,b,null,d}");
        slotsAre(ins, "insert(0,1,v)", v, a, b, d);
        long full = array(near, a, b, c, d);
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_insert(s, m, full, 0, 1, v), "insert into {a,b,c,d}");
        slotsAre(full, "a refused insert", a, b, c, d);
        long last = array(near, a, b, NULL);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_insert(s, m, last, 2, 5, v), "insert at a null last slot");
        slotsAre(last, "insert at the last slot", a, b, v);
        check.equal(0, ExternalInterface.jfvArrayOfObjectPersistor_insert(s, m, last, 2, 0, c), "insert over a reference in the last slot");
        slotsAre(last, "the last slot kept", a, b, v);

        // resize and extend; update of a stored array.
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_resize(s, m, last, 5), "resize to 5");
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_extend(s, m, last, c), "extend");
        slotsAre(last, "resized and extended", a, b, v, NULL, NULL, c);
        check.equal(1, ExternalInterface.jfvArrayOfObjectPersistor_update(s, m, last), "update");
        check.that(m.errors().isEmpty(), "no errors from the edits" + Federation.describe(m));

        // After a commit, a new transaction reads what was written.
        long kept = ExternalInterface.jfvArrayOfObjectPersistor_get(s, m, ins, 0, null);
        o.close();
        o = of.open(s, ObjectFederation.READ);
        m = o.m;
        check.equal(kept, v, "slot 0 before the commit");
        slotsAre(ins, "after the commit", v, a, b, d);
        slotsAre(last, "after the commit", a, b, v, NULL, NULL, c);
        for (long h : new long[] {arr, all, del, src, dst, ins, full, last})
            ExternalInterface.jfvArrayOfObjectPersistor_free(s, m, h);
        ExternalInterface.jfvArrayOfObjectPersistor_free(s, m, 0);
        check.that(m.errors().isEmpty(), "no errors reading back" + Federation.describe(m));
        o.close();
        of.fed.remove(s);
        check.finish();
    }
}
