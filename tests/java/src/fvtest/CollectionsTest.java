package fvtest;

import com.ferv.db.util.ObjectComparator;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.NonSessionConnection;
import java.util.ArrayList;
import java.util.List;

/**
 * The natives of the persistent collections and their iterators, on the
 * object federation (whose schema holds the collection classes): creation
 * with and without a comparator, the set, list and map operations, the
 * comparison forms with a comparator that records what the library asks
 * it, the refusals of a collection that cannot be opened or is of another
 * class, the frames (S keeps the call's manager bound to the session, H
 * leaves the binding it found), and the iterators.
 *   CollectionsTest FIXTURE
 */
public final class CollectionsTest {
    static final int COMPARE_TYPE = 9131;
    static final long NOT_A_COLLECTION = 9157, LIBRARY_OPEN = 9155, DELETED_ELEMENT = 9151,
                      NOT_A_COMPARATOR = 9158;

    static final Check check = new Check();
    static int s;
    static ErrorManager m;

    /** The library's form of an identifier: database, container, page, slot from the top. */
    static long stored(long id) {
        long db = id & 0xFFFF, oc = (id >>> 16) & 0xFFFF, page = (id >>> 32) & 0xFFFF,
             slot = (id >>> 48) & 0xFFFF;
        return db << 48 | oc << 32 | page << 16 | slot;
    }

    /**
     * Compares by identifier, in the library's own order, and records every
     * argument and stored element it is asked about.
     */
    static final class Recorder implements ObjectComparator {
        final List<Object> arguments = new ArrayList<>();
        final List<Long> seen = new ArrayList<>();
        int hashes;
        int hashAnswer;

        public int compare(Object x, long storedId) {
            arguments.add(x);
            seen.add(ObjectComparator.identifierOf(storedId));
            return Long.compareUnsigned(stored((Long) x), storedId);
        }

        public int hash(Object x) {
            hashes++;
            arguments.add(x);
            return hashAnswer;
        }

        boolean onlyAsked(Object x) {
            for (Object a : arguments)
                if (a != x) return false;
            return !arguments.isEmpty();
        }

        void clear() {
            arguments.clear();
            seen.clear();
            hashes = 0;
        }
    }

    static boolean hasError(ErrorManager manager, long number) {
        for (ErrorManager.KernelError e : manager.errors())
            if (e.number == number) return true;
        return false;
    }

    static List<Long> walk(long itr) {
        List<Long> ids = new ArrayList<>();
        while (ExternalInterface.jfvCollectionIterator_hasNext(s, m, itr))
            ids.add(ExternalInterface.jfvCollectionIterator_next(s, m, itr));
        return ids;
    }

    static List<Long> walkAndFree(long itr) {
        List<Long> ids = walk(itr);
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        return ids;
    }

    static List<Long> list(long coll) {
        List<Long> ids = new ArrayList<>();
        int n = ExternalInterface.jfvTreeSet_size(s, m, coll);
        for (int i = 0; i < n; i++) ids.add(ExternalInterface.jfvBTree_get(s, m, coll, i));
        return ids;
    }

    interface Creation {
        long make(long near, long cmp);
    }

    public static void main(String[] args) throws Exception {
        ObjectFederation of = ObjectFederation.make(args[0]);
        s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        m = o.m;
        long box = of.fed.container;
        long db = box & 0xFFFF, oc = (box >>> 16) & 0xFFFF;
        long item = of.type("JItem");
        long[] e = new long[12];
        for (int i = 0; i < e.length; i++) e[i] = ExternalInterface.jfvObj_createNearObj(s, m, item, box);
        long cmp = ExternalInterface.jfvObj_createNearObj(s, m, COMPARE_TYPE, box);
        check.that(e[0] != 0 && e[0] != -1 && cmp != 0 && cmp != -1,
                   "elements and a comparator made" + Federation.describe(m));
        // An identifier in the container that names no object.
        long missing = Federation.id(db, oc, 1, 4000);

        // ---- Creation: each pair alike; cmp 0 picks the constructor without
        // a comparator, another the one with it (seen through getComparator).
        Creation[] creations = {
            (near, c) -> ExternalInterface.jfvHashSet_cont(s, m, near, c, 0, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvHashSet_obj(s, m, near, c, 0, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvHashMap_cont(s, m, near, c, 0, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvHashMap_obj(s, m, near, c, 0, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvSet_cont(s, m, near, c, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvSet_obj(s, m, near, c, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvTreeMap_cont(s, m, near, c, 0, 0, 0),
            (near, c) -> ExternalInterface.jfvTreeMap_obj(s, m, near, c, 0, 0, 0),
        };
        String[] names = {"hash set cont", "hash set obj", "hash map cont", "hash map obj",
                          "sorted set cont", "sorted set obj", "sorted map cont", "sorted map obj"};
        for (int i = 0; i < creations.length; i++) {
            for (long c : new long[] {0, cmp}) {
                // near an object for the _obj forms, a container for the _cont ones
                long near = i % 2 == 0 ? box : e[0];
                long made = creations[i].make(near, c);
                check.that(made != 0, names[i] + " made with cmp " + c + Federation.describe(m));
                check.equal(c, ExternalInterface.jfvBTree_getComparator(s, m, made),
                            names[i] + ": the comparator with cmp " + c);
                check.that(ExternalInterface.jfvCollection_isEmpty(s, m, made), names[i] + " empty");
                check.equal(box, ExternalInterface.jfvObj_containedIn(s, m, made),
                            names[i] + " lies in the container");
            }
        }
        for (long made : new long[] {ExternalInterface.jfvTreeList_cont(s, m, box, 0, 0, 0),
                                     ExternalInterface.jfvTreeList_obj(s, m, e[0], 0, 0, 0)}) {
            check.that(made != 0, "a list made" + Federation.describe(m));
            check.equal(0, ExternalInterface.jfvBTree_getComparator(s, m, made), "a list's comparator");
        }
        check.that(m.errors().isEmpty(), "creation raised nothing" + Federation.describe(m));
        // A comparator that is no comparator, or cannot be opened, makes nothing.
        check.equal(0, ExternalInterface.jfvTreeMap_obj(s, m, e[0], e[1], 0, 0, 0),
                    "an element as comparator");
        check.equal(1, m.errors().size(), "one refusal" + Federation.describe(m));
        check.that(hasError(m, NOT_A_COMPARATOR), "refused as no comparator" + Federation.describe(m));
        m.clear();
        check.equal(0, ExternalInterface.jfvHashSet_cont(s, m, box, missing, 0, 0, 0, 0),
                    "an unopenable comparator");
        check.that(!m.errors().isEmpty(), "reported" + Federation.describe(m));
        m.clear();

        // ---- Sets.
        long hs = ExternalInterface.jfvHashSet_cont(s, m, box, 0, 7, 0, box, 0);
        long ts = ExternalInterface.jfvSet_cont(s, m, box, 0, 0, box, 0);
        for (long set : new long[] {hs, ts}) {
            String what = set == hs ? "hash set: " : "sorted set: ";
            for (int i = 5; i >= 0; i--)
                check.that(ExternalInterface.jfvTreeSet_add(s, m, set, e[i]), what + "add e" + i);
            check.that(!ExternalInterface.jfvTreeSet_add(s, m, set, e[2]), what + "a second add of e2");
            check.equal(6, ExternalInterface.jfvTreeSet_size(s, m, set), what + "size");
            check.that(ExternalInterface.jfvCollection_contains(s, m, set, e[3]), what + "contains e3");
            check.that(!ExternalInterface.jfvCollection_contains(s, m, set, e[9]), what + "not e9");
            check.that(ExternalInterface.jfvTreeSet_remove(s, m, set, e[3]), what + "remove e3");
            check.that(!ExternalInterface.jfvTreeSet_remove(s, m, set, e[3]), what + "remove e3 again");
            check.that(!ExternalInterface.jfvCollection_contains(s, m, set, e[3]), what + "e3 gone");
        }
        // The sorted set in identifier order (the elements were made in
        // ascending order and added in descending order).
        check.that(walkAndFree(ExternalInterface.jfvBTree_iterator(s, m, ts))
                       .equals(List.of(e[0], e[1], e[2], e[4], e[5])),
                   "the sorted set's order");
        check.equal(e[0], ExternalInterface.jfvTreeSet_first(s, m, ts), "first");
        check.equal(e[5], ExternalInterface.jfvTreeSet_last(s, m, ts), "last");
        check.equal(e[2], ExternalInterface.jfvBTree_get(s, m, ts, 2), "get(2)");
        // containsAll, retainAll, removeAll between the two sets.
        long few = ExternalInterface.jfvSet_cont(s, m, box, 0, 0, 0, 0);
        for (long x : new long[] {e[1], e[4]}) ExternalInterface.jfvTreeSet_add(s, m, few, x);
        check.that(ExternalInterface.jfvTreeSet_containsAll(s, m, hs, few), "containsAll");
        check.that(!ExternalInterface.jfvTreeSet_containsAll(s, m, few, hs), "not containsAll");
        check.that(ExternalInterface.jfvTreeSet_retainAll(s, m, hs, few), "retainAll changed");
        check.equal(2, ExternalInterface.jfvTreeSet_size(s, m, hs), "retainAll kept two");
        check.that(!ExternalInterface.jfvTreeSet_retainAll(s, m, hs, few), "retainAll again: no change");
        check.that(ExternalInterface.jfvTreeSet_removeAll(s, m, ts, few), "removeAll");
        check.equal(3, ExternalInterface.jfvTreeSet_size(s, m, ts), "removeAll left three");
        ExternalInterface.jfvTreeSet_clear(s, m, hs);
        check.that(ExternalInterface.jfvCollection_isEmpty(s, m, hs), "clear");
        check.that(m.errors().isEmpty(), "the set operations raised nothing" + Federation.describe(m));

        // ---- Lists: add at an index, set, remove(3) removes index 3 alone.
        long li = ExternalInterface.jfvTreeList_cont(s, m, box, 0, 0, 0);
        for (int i = 0; i < 6; i++) ExternalInterface.jfvTreeList_add(s, m, li, i, e[i]);
        ExternalInterface.jfvTreeList_add(s, m, li, 0, e[5]);  // e5 e0 e1 e2 e3 e4 e5
        check.that(list(li).equals(List.of(e[5], e[0], e[1], e[2], e[3], e[4], e[5])), "add at index");
        ExternalInterface.jfvTreeList_remove(s, m, li, 3);
        check.that(list(li).equals(List.of(e[5], e[0], e[1], e[3], e[4], e[5])), "remove(3)");
        ExternalInterface.jfvTreeList_set(s, m, li, 1, e[7]);
        check.that(list(li).equals(List.of(e[5], e[7], e[1], e[3], e[4], e[5])), "set(1)");
        check.equal(0, ExternalInterface.jfvBTree_indexOf(s, m, li, e[5], 0), "indexOf from 0");
        check.equal(5, ExternalInterface.jfvBTree_indexOf(s, m, li, e[5], 1), "indexOf from 1");
        check.equal(5, ExternalInterface.jfvBTree_lastIndexOf(s, m, li, e[5], 5), "lastIndexOf from 5");
        check.equal(0, ExternalInterface.jfvBTree_lastIndexOf(s, m, li, e[5], 4), "lastIndexOf from 4");
        check.equal(-1, ExternalInterface.jfvBTree_indexOf(s, m, li, e[9], 0), "indexOf of none");
        check.that(m.errors().isEmpty(), "the list operations raised nothing" + Federation.describe(m));
        // Out of range: refused by the library, the list unchanged.
        ExternalInterface.jfvTreeList_remove(s, m, li, 6);
        ExternalInterface.jfvTreeList_set(s, m, li, -1, e[8]);
        check.equal(6, ExternalInterface.jfvTreeSet_size(s, m, li), "out of range: nothing removed");
        check.that(list(li).equals(List.of(e[5], e[7], e[1], e[3], e[4], e[5])), "nor replaced");
        check.equal(2, m.errors().size(), "two refusals" + Federation.describe(m));
        m.clear();

        // ---- Refusals before the library: a collection that cannot be
        // opened (the kernel's error alone, no library refusal), and an
        // object of another class (9157).
        check.equal(-1, ExternalInterface.jfvBTree_lastIndexOf(s, m, missing, e[0], 3),
                    "lastIndexOf on an unopenable collection");
        check.that(!m.errors().isEmpty() && !hasError(m, LIBRARY_OPEN) && !hasError(m, NOT_A_COLLECTION),
                   "only the kernel's open error" + Federation.describe(m));
        m.clear();
        check.equal(-1, ExternalInterface.jfvBTree_lastIndexOf(s, m, hs, e[0], 3),
                    "lastIndexOf on a hash set");
        check.equal(-1, ExternalInterface.jfvBTree_lastIndexOf(s, m, e[0], e[0], 3),
                    "lastIndexOf on an element");
        check.equal(0, ExternalInterface.jfvBTree_get(s, m, hs, 0), "get on a hash set");
        ExternalInterface.jfvTreeList_remove(s, m, ts, 0);
        check.equal(3, ExternalInterface.jfvTreeSet_size(s, m, ts), "a list's remove on a sorted set: refused");
        check.that(!ExternalInterface.jfvCollection_contains(s, m, e[1], e[1]), "contains on an element");
        // The library's own check of another collection given by identifier.
        check.that(!ExternalInterface.jfvTreeSet_containsAll(s, m, ts, e[1]), "containsAll of an element");
        check.equal(6, m.errors().size(), "six refusals" + Federation.describe(m));
        for (ErrorManager.KernelError k : m.errors())
            check.equal(NOT_A_COLLECTION, k.number, "refused as no collection of the class: " + k.text);
        m.clear();

        // Creation where nothing can be placed gives the null identifier.
        long nowhere = Federation.id(999, 999, 1, 1);
        check.equal(0, ExternalInterface.jfvHashSet_obj(s, m, nowhere, 0, 0, 0, 0, 0),
                    "a hash set in no database");
        check.equal(0, ExternalInterface.jfvSet_obj(s, m, nowhere, cmp, 0, 0, 0),
                    "a sorted set in no database");
        check.that(!m.errors().isEmpty(), "reported" + Federation.describe(m));
        m.clear();
        // A deleted element is refused (9151) and the collection kept.
        long doomed = ExternalInterface.jfvObj_createNearObj(s, m, item, box);
        ExternalInterface.jfvObj_delete(s, m, doomed);
        m.clear();
        check.that(!ExternalInterface.jfvTreeSet_add(s, m, ts, doomed), "a deleted element is not added");
        ExternalInterface.jfvTreeList_add(s, m, li, 0, doomed);
        check.equal(3, ExternalInterface.jfvTreeSet_size(s, m, ts), "the sorted set kept");
        check.equal(6, ExternalInterface.jfvTreeSet_size(s, m, li), "the list kept");
        check.equal(2, m.errors().size(), "two refusals" + Federation.describe(m));
        check.that(hasError(m, DELETED_ELEMENT), "refused as deleted" + Federation.describe(m));
        m.clear();

        // ---- Maps.
        long hm = ExternalInterface.jfvHashMap_cont(s, m, box, 0, 7, 0, 0, 0);
        long tm = ExternalInterface.jfvTreeMap_cont(s, m, box, 0, 0, 0, 0);
        for (int i = 0; i < 4; i++) {
            ExternalInterface.jfvHashMap_put(s, m, hm, e[i], e[i + 4]);
            ExternalInterface.jfvTreeMap_put(s, m, tm, e[3 - i], e[7 - i]);
        }
        check.equal(e[6], ExternalInterface.jfvHashMap_get(s, m, hm, e[2]), "hash map get");
        check.equal(e[6], ExternalInterface.jfvTreeMap_get(s, m, tm, e[2]), "sorted map get");
        check.equal(0, ExternalInterface.jfvHashMap_get(s, m, hm, e[9]), "hash map get of none");
        check.that(ExternalInterface.jfvHashMap_containsKey(s, m, hm, e[1]), "containsKey");
        check.that(!ExternalInterface.jfvHashMap_containsKey(s, m, hm, e[5]), "a value is no key");
        check.that(ExternalInterface.jfvHashMap_containsValue(s, m, hm, e[5]), "hash containsValue");
        check.that(ExternalInterface.jfvTreeMap_containsValue(s, m, tm, e[7]), "sorted containsValue");
        check.that(!ExternalInterface.jfvTreeMap_containsValue(s, m, tm, e[1]), "a key is no value");
        ExternalInterface.jfvTreeMap_put(s, m, tm, e[2], e[9]);
        check.equal(e[9], ExternalInterface.jfvTreeMap_get(s, m, tm, e[2]), "put replaces the value");
        check.that(walkAndFree(ExternalInterface.jfvTreeMap_valueIterator(s, m, tm))
                       .equals(List.of(e[4], e[5], e[9], e[7])),
                   "the sorted map's values in key order");
        List<Long> keys = walkAndFree(ExternalInterface.jfvHashMap_keyIterator(s, m, hm));
        List<Long> values = walkAndFree(ExternalInterface.jfvHashMap_valueIterator(s, m, hm));
        check.equal(4, keys.size(), "four keys");
        for (int i = 0; i < keys.size(); i++)
            check.equal(ExternalInterface.jfvHashMap_get(s, m, hm, keys.get(i)), values.get(i),
                        "values beside their keys");
        check.equal(0, ExternalInterface.jfvTreeMap_valueIterator(s, m, hm),
                    "no sorted-map value iterator on a hash map");
        check.that(hasError(m, NOT_A_COLLECTION), "refused" + Federation.describe(m));
        m.clear();

        // ---- Comparison forms: the library asks y about x, with the hash
        // first. The recorder answers by identifier.
        Recorder y = new Recorder();
        Long x = e[2];
        int h = ExternalInterface.jfvCompare_hashFvId(s, m, e[2]);
        check.equal(e[6], ExternalInterface.jfvHashMap_getWithCompare(s, m, hm, x, y, h),
                    "getWithCompare finds e2's value");
        check.that(y.onlyAsked(x), "the library asked y about x");
        for (long seen : y.seen)
            check.equal(Integer.remainderUnsigned(h, 7),
                        Integer.remainderUnsigned(ExternalInterface.jfvCompare_hashFvId(s, m, seen), 7),
                        "only the bucket of the hash given is asked");
        check.equal(0, y.hashes, "the hash given is used, not asked for");
        y.clear();
        // The hash of another bucket misses.
        int other = h + 1;
        check.equal(0, ExternalInterface.jfvHashMap_getWithCompare(s, m, hm, x, y, other),
                    "another bucket's hash finds nothing");
        check.that(m.errors().isEmpty(), "a miss raised nothing" + Federation.describe(m));
        // Swapped, the library would look for the comparison on x, a Long,
        // and end the look-up with Java's error pending.
        try {
            ExternalInterface.jfvHashMap_getWithCompare(s, m, hm, y, x, h);
            check.that(false, "x and y swapped: refused");
        } catch (NoSuchMethodError swapped) {
            check.that(y.arguments.isEmpty(), "x and y swapped: y was not asked");
        }
        m.clear();
        y.clear();

        // The forms without a hash ask y.hash(x) for the bucket.
        y.hashAnswer = 3;
        ExternalInterface.jfvHashMap_putWithCompare(s, m, hm, e[10], e[11], (Long) e[10], y);
        check.equal(1, y.hashes, "put by value asked the hash once");
        check.equal(e[11], ExternalInterface.jfvHashMap_getWithCompare(s, m, hm, (Long) e[10], y, 3),
                    "found again in the bucket of that hash");
        long hs2 = ExternalInterface.jfvHashSet_cont(s, m, box, 0, 7, 0, 0, 0);
        check.that(ExternalInterface.jfvHashSet_addWithCompare(s, m, hs2, e[10], (Long) e[10], y),
                   "hash set add by value");
        check.that(!ExternalInterface.jfvHashSet_addWithCompare(s, m, hs2, e[10], (Long) e[10], y),
                   "an equal element is not added twice");
        check.that(ExternalInterface.jfvHashSet_containsWithCompare(s, m, hs2, 3, (Long) e[10], y),
                   "hash set contains by value");
        check.that(ExternalInterface.jfvHashSet_removeWithCompare(s, m, hs2, (Long) e[10], y),
                   "hash set remove by value");
        check.that(ExternalInterface.jfvCollection_isEmpty(s, m, hs2), "removed");
        long ts2 = ExternalInterface.jfvSet_cont(s, m, box, 0, 0, 0, 0);
        for (int i : new int[] {4, 1, 3})
            check.that(ExternalInterface.jfvTreeSet_addWithCompare(s, m, ts2, e[i], (Long) e[i], y),
                       "sorted set add by value e" + i);
        check.that(list(ts2).equals(List.of(e[1], e[3], e[4])), "placed by the comparison");
        check.that(ExternalInterface.jfvBTree_containsWithCompare(s, m, ts2, (Long) e[3], y),
                   "sorted contains by value");
        check.that(!ExternalInterface.jfvBTree_containsWithCompare(s, m, ts2, (Long) e[2], y),
                   "sorted contains by value of none");
        check.that(ExternalInterface.jfvTreeSet_removeWithCompare(s, m, ts2, (Long) e[3], y),
                   "sorted remove by value");
        check.that(list(ts2).equals(List.of(e[1], e[4])), "e3 removed");
        ExternalInterface.jfvTreeMap_putWithCompare(s, m, tm, e[2], e[10], (Long) e[2], y);
        check.equal(e[10], ExternalInterface.jfvTreeMap_getWithCompare(s, m, tm, (Long) e[2], y),
                    "sorted map put and get by value");
        check.equal(4, ExternalInterface.jfvTreeSet_size(s, m, tm), "an existing key rebound");
        check.that(m.errors().isEmpty(), "the comparison forms raised nothing" + Federation.describe(m));

        // The comparator helpers.
        check.that(ExternalInterface.jfvCompare_compareFvId(s, m, e[0], e[1]) < 0, "e0 before e1");
        check.equal(0, ExternalInterface.jfvCompare_compareFvId(s, m, e[1], e[1]), "e1 equals e1");
        check.that(ExternalInterface.jfvCompare_compareFvId(s, m, e[1], 0) > 0, "null first");

        // ---- Frames. A null manager in a frame-H call sends its error to
        // the session's lasting binding: after a frame-S call that is the
        // S call's manager, and a frame-H call in between leaves it alone.
        ErrorManager sm = new ErrorManager(), hm1 = new ErrorManager();
        ExternalInterface.jfvTreeSet_add(s, sm, ts, e[8]);                  // frame S
        ExternalInterface.jfvTreeSet_size(s, hm1, ts);                      // frame H
        ExternalInterface.jfvCollection_contains(s, null, missing, e[0]);   // an error, no manager
        check.that(!sm.errors().isEmpty(), "after frame S, the session holds its manager");
        check.that(hm1.errors().isEmpty(), "a frame-H call did not take its place");
        ErrorManager sm2 = new ErrorManager();
        long itr = ExternalInterface.jfvBTree_iterator(s, m, ts);
        ExternalInterface.jfvCollectionIterator_next(s, sm2, itr);           // frame S
        ExternalInterface.jfvCollectionIterator_hasNext(s, hm1, itr);        // frame H
        sm.clear();
        ExternalInterface.jfvCollection_contains(s, null, missing, e[0]);
        check.that(!sm2.errors().isEmpty() && sm.errors().isEmpty(), "the iterator's frame S too");
        check.that(hm1.errors().isEmpty(), "hasNext is frame H");
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        m.clear();

        // ---- Iterators over a list: walk both ways, indexes, at, goTo,
        // moveCurrentTo, remove, set.
        long l2 = ExternalInterface.jfvTreeList_cont(s, m, box, 0, 0, 0);
        for (int i = 0; i < 5; i++) ExternalInterface.jfvTreeList_add(s, m, l2, i, e[i]);
        itr = ExternalInterface.jfvBTree_iterator(s, m, l2);
        check.that(!ExternalInterface.jfvCollectionIterator_hasPrevious(s, m, itr), "nothing before the start");
        check.that(walk(itr).equals(List.of(e[0], e[1], e[2], e[3], e[4])), "walked forwards");
        check.equal(0, ExternalInterface.jfvCollectionIterator_next(s, m, itr), "next at the end: null");
        check.equal(e[4], ExternalInterface.jfvCollectionIterator_previous(s, m, itr), "previous");
        check.equal(e[3], ExternalInterface.jfvCollectionIterator_previous(s, m, itr), "previous again");
        check.equal(3, ExternalInterface.jfvCollectionIterator_nextIndex(s, m, itr), "nextIndex");
        check.equal(2, ExternalInterface.jfvCollectionIterator_previousIndex(s, m, itr), "previousIndex");
        check.equal(e[1], ExternalInterface.jfvCollectionIterator_at(s, m, itr, 1), "at(1)");
        check.equal(e[1], ExternalInterface.jfvCollectionIterator_current(s, m, itr), "current after at");
        ExternalInterface.jfvCollectionIterator_remove(s, m, itr);
        check.that(list(l2).equals(List.of(e[0], e[2], e[3], e[4])), "remove through the iterator");
        ExternalInterface.jfvCollectionIterator_goTo(s, m, itr, e[3]);
        check.equal(e[3], ExternalInterface.jfvCollectionIterator_next(s, m, itr), "next after goTo(e3)");
        ExternalInterface.jfvCollectionIterator_set(s, m, itr, e[9]);
        check.that(list(l2).equals(List.of(e[0], e[2], e[9], e[4])), "set through the iterator");
        ExternalInterface.jfvCollectionIterator_moveCurrentTo(s, m, itr, e[0]);
        check.equal(e[0], ExternalInterface.jfvCollectionIterator_current(s, m, itr), "moveCurrentTo(e0)");
        check.equal(e[2], ExternalInterface.jfvCollectionIterator_next(s, m, itr), "then next");
        check.that(m.errors().isEmpty(), "the list iterator raised nothing" + Federation.describe(m));
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);

        // A map's value walk: currentValue beside the key, set rebinds it.
        itr = ExternalInterface.jfvHashMap_keyIterator(s, m, hm);
        long k = ExternalInterface.jfvCollectionIterator_next(s, m, itr);
        check.equal(ExternalInterface.jfvHashMap_get(s, m, hm, k),
                    ExternalInterface.jfvCollectionIterator_currentValue(s, m, itr), "currentValue");
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        itr = ExternalInterface.jfvTreeMap_valueIterator(s, m, tm);
        ExternalInterface.jfvCollectionIterator_next(s, m, itr);
        ExternalInterface.jfvCollectionIterator_set(s, m, itr, e[11]);
        check.equal(e[11], ExternalInterface.jfvTreeMap_get(s, m, tm, e[0]), "the value walk's set");
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);

        // goTo by a Java comparison: the hash iterator with the hash first.
        y.clear();
        itr = ExternalInterface.jfvHashMap_keyIterator(s, m, hm);
        check.equal(1, ExternalInterface.jfvHashIterator_goTo(s, m, itr, h, x, y),
                    "hash iterator goTo by value");
        check.that(y.onlyAsked(x), "asked about x");
        for (long seen : y.seen)
            check.equal(Integer.remainderUnsigned(h, 7),
                        Integer.remainderUnsigned(ExternalInterface.jfvCompare_hashFvId(s, m, seen), 7),
                        "goTo asks only the bucket of the hash given");
        check.equal(e[2], ExternalInterface.jfvCollectionIterator_next(s, m, itr), "then next is e2");
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        itr = ExternalInterface.jfvBTree_iterator(s, m, ts2);
        check.equal(1, ExternalInterface.jfvTreeIterator_goTo(s, m, itr, (Long) e[4], y),
                    "tree iterator goTo by value");
        check.equal(e[4], ExternalInterface.jfvCollectionIterator_next(s, m, itr), "then next is e4");
        check.equal(0, ExternalInterface.jfvTreeIterator_goTo(s, m, itr, (Long) e[2], y),
                    "tree iterator goTo of none");
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        check.that(m.errors().isEmpty(), "goTo raised nothing" + Federation.describe(m));

        // finalize runs the iterator's destructor in the session it is
        // given: that session's context is current after it. Seen with the
        // kernel options set (calls then leave the thread's context alone):
        // an error of a call on this session is raised in the context
        // finalize left current, and reaches that session's manager.
        int second = Federation.session(false);
        ErrorManager otherManager = new ErrorManager(), mine = new ErrorManager();
        itr = ExternalInterface.jfvBTree_iterator(s, m, ts2);
        ExternalInterface.jfvCollectionIterator_nextIndex(second, otherManager, itr);  // binds it
        ExternalInterface.jSessionPersistor_fvSwitchContext(s, mine);
        ExternalInterface.jfvCollectionIterator_finalize(second, null, itr);
        NonSessionConnection.jsetKernelOptions(1);
        ExternalInterface.jfvCollection_contains(s, null, missing, e[0]);
        NonSessionConnection.jsetKernelOptions(0);
        check.that(!otherManager.errors().isEmpty() && mine.errors().isEmpty(),
                   "finalize bound the session it was given");
        ExternalInterface.jSessionPersistor_fvSwitchContext(s, m);
        m.clear();

        // finalize(0) does nothing; a null iterator elsewhere is refused.
        ExternalInterface.jfvCollectionIterator_finalize(s, m, 0);
        check.that(m.errors().isEmpty(), "finalize(0) raised nothing");
        long withCmp = ExternalInterface.jfvSet_obj(s, m, e[0], cmp, 0, 0, 0);
        try {
            ExternalInterface.jfvCollectionIterator_next(s, m, 0);
            check.that(false, "next on a null iterator is refused");
        } catch (RuntimeException refused) {
            check.that(refused.getMessage().equals("null iterator"), "null iterator: " + refused.getMessage());
        }

        // ---- Settings and what survives a commit and a new transaction.
        ExternalInterface.jfvHashSet_maxBucketsPerContainer(s, m, hs, 11);
        ExternalInterface.jfvBTree_maxNodesPerCountainer(s, m, ts, 12);
        ExternalInterface.jfvBTree_maxVArraysPerCountainer(s, m, ts, 13);
        check.that(m.errors().isEmpty(), "the settings raised nothing" + Federation.describe(m));
        ExternalInterface.jfvBTree_maxNodesPerCountainer(s, m, missing, 1);
        check.that(!m.errors().isEmpty() && !hasError(m, LIBRARY_OPEN), "a setting of an unopenable collection");
        m.clear();
        o.close();
        o = of.open(s, ObjectFederation.READ);
        m = o.m;
        check.that(list(li).equals(List.of(e[5], e[7], e[1], e[3], e[4], e[5])), "the list after commit");
        check.equal(e[11], ExternalInterface.jfvHashMap_getWithCompare(s, m, hm, (Long) e[10], y, 3),
                    "the hash map after commit");
        check.equal(cmp, ExternalInterface.jfvBTree_getComparator(s, m, withCmp),
                    "the comparator after commit");
        check.that(m.errors().isEmpty(), "reading after commit raised nothing" + Federation.describe(m));
        o.close();
        check.finish();
    }
}
