package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import java.io.BufferedReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;

/**
 * The Java ends of the collections' end-to-end run, each step a virtual
 * machine of its own (co_end_to_end.sh runs them, with the Smalltalk
 * binding's step between):
 *   build DIR FIXTURE  makes the object federation in DIR, a sorted map of
 *                      10,000 entries ordered by a descending comparator
 *                      and a hash set of 10,000 objects, commits, and
 *                      writes DIR/collections.txt for the next steps
 *   read DIR           reads the map after the Smalltalk step removed 100
 *                      of its entries (DIR/removed.txt): 9,900 entries in
 *                      descending order, each with its value
 * Identifiers cross the steps as the Smalltalk side's word pairs (dbOc,
 * pageSlot) in hexadecimal.
 */
public final class CollectionsEndToEndTest {
    static final int ENTRIES = 10000, REMOVED = 100, COMPARE_TYPE = 9131;

    static final Check check = new Check();

    static String words(long id) {
        long db = id & 0xFFFF, oc = (id >>> 16) & 0xFFFF, page = (id >>> 32) & 0xFFFF,
             slot = (id >>> 48) & 0xFFFF;
        return Long.toHexString(db << 16 | oc) + " " + Long.toHexString(page << 16 | slot);
    }

    static long id(String dbOc, String pageSlot) {
        long a = Long.parseLong(dbOc, 16), b = Long.parseLong(pageSlot, 16);
        return Federation.id(a >>> 16, a & 0xFFFF, b >>> 16, b & 0xFFFF);
    }

    /** The library's order of identifiers: database, container, page, slot. */
    static int order(long a, long b) {
        return Long.compareUnsigned(ordered(a), ordered(b));
    }

    static long ordered(long id) {
        long db = id & 0xFFFF, oc = (id >>> 16) & 0xFFFF, page = (id >>> 32) & 0xFFFF,
             slot = (id >>> 48) & 0xFFFF;
        return db << 48 | oc << 32 | page << 16 | slot;
    }

    /** A transaction of a new session with the federation open in mode. */
    static final class Open {
        final int s = Federation.session(false);
        final ErrorManager m = new ErrorManager();
        final long trans, fd;

        Open(String boot, int mode) {
            trans = ExternalInterface.jfvTrans(s, m);
            ExternalInterface.jfvTrans_begin(s, m, trans, mode, ObjectFederation.KEEP_LOCK_WAIT,
                                             ObjectFederation.INDEX_AT_COMMIT);
            fd = ExternalInterface.jfvFDObj(s, m);
            ExternalInterface.jfvFDObj_open(s, m, fd, boot, mode, false);
        }

        void commit() {
            ExternalInterface.jfvTrans_commit(s, m, trans);
            ExternalInterface.jfvFDObj_free(s, m, fd);
            ExternalInterface.jfvTrans_free(s, m, trans);
        }
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[1]);
        if (args[0].equals("build")) build(dir, args[2]);
        else read(dir);
        check.finish();
    }

    static void build(Path dir, String fixture) throws Exception {
        ObjectFederation of = ObjectFederation.in(dir, fixture);
        Open o = new Open(of.fed.boot, ObjectFederation.UPDATE);
        int s = o.s;
        ErrorManager m = o.m;
        long box = of.fed.container;

        // The comparator: a stored Java object of the library's class.
        ObjectPersistor p = new ObjectPersistor(s, m, box);
        check.that(p.register(DescendingOrder.class, "fvCompare", COMPARE_TYPE) != 0,
                   "the comparator's class map" + Federation.describe(m));
        DescendingOrder down = new DescendingOrder();
        down.descending = 1;
        long cmp = p.store(down);
        check.that(cmp > 0, "the comparator stored" + Federation.describe(m));

        long item = of.type("JItem");
        List<Long> e = new ArrayList<>();
        for (int i = 0; i < ENTRIES; i++) e.add(ExternalInterface.jfvObj_createNearObj(s, m, item, box));
        long map = ExternalInterface.jfvTreeMap_cont(s, m, box, cmp, 0, box, 0);
        long set = ExternalInterface.jfvHashSet_cont(s, m, box, 0, 0, 0, box, 0);
        check.equal(cmp, ExternalInterface.jfvBTree_getComparator(s, m, map), "the map's comparator");
        // Entries put in a shuffled order; each key's value is the element
        // made after it.
        List<Integer> order = new ArrayList<>();
        for (int i = 0; i < ENTRIES; i++) order.add(i);
        Collections.shuffle(order, new Random(11));
        for (int i : order) {
            ExternalInterface.jfvTreeMap_put(s, m, map, e.get(i), e.get((i + 1) % ENTRIES));
            ExternalInterface.jfvTreeSet_add(s, m, set, e.get(i));
        }
        check.equal(ENTRIES, ExternalInterface.jfvTreeSet_size(s, m, map), "the map's size");
        check.equal(ENTRIES, ExternalInterface.jfvTreeSet_size(s, m, set), "the set's size");
        List<Long> keys = new ArrayList<>(e);
        keys.sort((a, b) -> order(b, a));
        check.equal(keys.get(0), ExternalInterface.jfvTreeSet_first(s, m, map), "the highest key first");
        check.equal(keys.get(ENTRIES - 1), ExternalInterface.jfvTreeSet_last(s, m, map),
                    "the lowest key last");
        check.that(m.errors().isEmpty(), "building raised nothing" + Federation.describe(m));
        o.commit();

        try (PrintWriter w = new PrintWriter(Files.newBufferedWriter(dir.resolve("collections.txt"),
                                                                   StandardCharsets.UTF_8))) {
            w.println("boot " + of.fed.boot);
            w.println("map " + words(map));
            w.println("set " + words(set));
            for (int i = 0; i < ENTRIES; i++)
                w.println("entry " + words(e.get(i)) + " " + words(e.get((i + 1) % ENTRIES)));
        }
    }

    static void read(Path dir) throws Exception {
        String boot = null;
        long map = 0, set = 0;
        Map<Long, Long> values = new HashMap<>();
        try (BufferedReader r = Files.newBufferedReader(dir.resolve("collections.txt"),
                                                        StandardCharsets.UTF_8)) {
            for (String line; (line = r.readLine()) != null;) {
                String[] w = line.split(" ");
                if (w[0].equals("boot")) boot = w[1];
                if (w[0].equals("map")) map = id(w[1], w[2]);
                if (w[0].equals("set")) set = id(w[1], w[2]);
                if (w[0].equals("entry")) values.put(id(w[1], w[2]), id(w[3], w[4]));
            }
        }
        Set<Long> removed = new HashSet<>();
        for (String line : Files.readAllLines(dir.resolve("removed.txt"), StandardCharsets.UTF_8)) {
            String[] w = line.split(" ");
            removed.add(id(w[0], w[1]));
        }
        check.equal(REMOVED, removed.size(), "the Smalltalk step removed");

        Open o = new Open(boot, ObjectFederation.READ);
        int s = o.s;
        ErrorManager m = o.m;
        List<Long> expected = new ArrayList<>();
        for (long k : values.keySet())
            if (!removed.contains(k)) expected.add(k);
        expected.sort((a, b) -> order(b, a));

        check.equal(ENTRIES - REMOVED, ExternalInterface.jfvTreeSet_size(s, m, map), "the map's size");
        List<Long> keys = new ArrayList<>();
        long itr = ExternalInterface.jfvBTree_iterator(s, m, map);
        int wrongValues = 0;
        while (ExternalInterface.jfvCollectionIterator_hasNext(s, m, itr)) {
            long k = ExternalInterface.jfvCollectionIterator_next(s, m, itr);
            keys.add(k);
            if (ExternalInterface.jfvCollectionIterator_currentValue(s, m, itr) != values.get(k))
                wrongValues++;
        }
        ExternalInterface.jfvCollectionIterator_finalize(s, m, itr);
        check.equal(ENTRIES - REMOVED, keys.size(), "entries read");
        check.that(keys.equals(expected), "the entries in descending order, none of the removed");
        check.equal(0, wrongValues, "entries whose value is not the one put");
        check.equal(ENTRIES, ExternalInterface.jfvTreeSet_size(s, m, set), "the set untouched");
        check.that(m.errors().isEmpty(), "reading raised nothing" + Federation.describe(m));
        o.commit();
    }
}
