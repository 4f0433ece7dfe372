package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.sql.Date;
import java.sql.Timestamp;
import java.util.Arrays;

/**
 * Java array fields through the class map of ArrayHolder: rectangular
 * arrays of one to three dimensions stored flat, row-major, with their
 * dimensions, and read back into fresh Java objects after a commit; empty
 * multi-dimensional arrays of every kind; ragged arrays and null
 * sub-arrays refused before anything is written; reads bounded by the
 * stored elements; arrays of strings, dates, timestamps and persistent
 * objects, with the fetch error of an element Java cannot provide.
 *   ArrayMapsTest FIXTURE
 */
public final class ArrayMapsTest {
    static final int READ = 1, UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;
    static final long HOLDER = 7701;

    final Check check = new Check();
    Federation fed;
    int s;
    final ErrorManager m = new ErrorManager();
    long trans, map;
    StoringPersistor persistor;

    public static void main(String[] args) throws Exception {
        new ArrayMapsTest().run(args[0]);
    }

    void run(String fixture) throws Exception {
        fed = Federation.make(fixture);
        s = Federation.session(false);
        trans = ExternalInterface.jfvTrans(s, m);
        begin();
        map = ExternalInterface.jSchemaManager_createClassMap(s, m, HOLDER, "ArrayHolder",
                                                              "fvtest/ArrayHolder", ArrayHolder.class);
        check.that(map != 0 && map != -1, "a class map for ArrayHolder" + Federation.describe(m));
        persistor = new StoringPersistor(s, m, fed.container);

        rectangularArraysAreStoredRowMajorWithTheirDimensions();
        emptyMultiDimensionalArraysReadBackInTheirShape();
        oneDimensionalArraysAndNull();
        raggedArraysAndNullSubArraysAreRefusedBeforeAnythingIsWritten();
        readsStopAtTheStoredElements();
        objectArraysRoundTrip();
        anElementJavaCannotProvideIsReportedWithItsIndexes();
        aNestedReadThroughTheSameMapKeepsTheOuterReadsIndexes();
        fetchIndexesFollowTheStoredDimensions();

        ExternalInterface.jSchemaManager_deleteClassMap(s, m, map);
        ExternalInterface.jfvTrans_commit(s, m, trans);
        ExternalInterface.jfvTrans_free(s, m, trans);
        fed.remove(s);
        check.finish();
    }

    void begin() {
        ExternalInterface.jfvTrans_begin(s, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, UPDATE, false);
        ExternalInterface.jfvFDObj_free(s, m, fd);
    }

    /** Commits what was written and begins again: what is read next comes from storage. */
    void commit() {
        ExternalInterface.jfvTrans_commit(s, m, trans);
        begin();
    }

    long newHolder() {
        long id = ExternalInterface.jfvObj_createNearObj(s, m, HOLDER, fed.container);
        check.that(id != 0 && id != -1, "a new ArrayHolder" + Federation.describe(m));
        return id;
    }

    void write(long id, ArrayHolder h) {
        ExternalInterface.jfvObj_update(s, m, id);
        ExternalInterface.jfvObj_writeBuffer(s, m, id, map, h, persistor);
    }

    ArrayHolder read(long id) {
        ArrayHolder h = new ArrayHolder();
        ExternalInterface.jfvObj_readBuffer(s, m, id, map, h, new String[0], false, 0, persistor);
        return h;
    }

    static String show(Object array) {
        return array == null ? "null" : Arrays.deepToString(new Object[] {array});
    }

    void rectangularArraysAreStoredRowMajorWithTheirDimensions() {
        long id = newHolder();
        ArrayHolder h = new ArrayHolder();
        h.grid = new int[][] {{1, 2, 3}, {4, 5, 6}};
        h.cube = new byte[][][] {{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}};
        h.reals = new double[][] {{0.5, -1e300}, {Double.NaN, 4}};
        write(id, h);
        long grid = ArrayProbe.reference(s, m, id, "grid");
        check.that(grid != 0 && grid == persistor.idOf(h.grid), "grid names the object made for it");
        check.that(Arrays.equals(new int[] {2, 2, 3, 6, 1, 2, 3, 4, 5, 6},
                                 ArrayProbe.storedInts(s, m, grid)),
                   "int[2][3]: dimensions {2,3}, six elements row-major: "
                       + Arrays.toString(ArrayProbe.storedInts(s, m, grid)));
        commit();
        ArrayHolder back = read(id);
        check.that(back.grid != null && back.grid.length == 2 && back.grid[0].length == 3
                       && Arrays.deepEquals(h.grid, back.grid), "int[2][3] read back: " + show(back.grid));
        check.that(Arrays.deepEquals(h.cube, back.cube), "byte[2][3][2] read back: " + show(back.cube));
        check.that(Arrays.deepEquals(h.reals, back.reals), "double[2][2] read back: " + show(back.reals));
    }

    void emptyMultiDimensionalArraysReadBackInTheirShape() {
        long id = newHolder();
        ArrayHolder h = new ArrayHolder();
        h.grid = new int[3][0];
        h.flags = new boolean[3][0];
        h.letters = new char[3][0];
        h.cube = new byte[2][0][];
        h.longs = new long[3][0];
        h.shorts = new short[3][0];
        h.floats = new float[3][0];
        h.reals = new double[3][0];
        h.moments = new Timestamp[2][0];
        write(id, h);
        commit();
        ArrayHolder back = read(id);
        for (String name : new String[] {"grid", "flags", "letters", "longs", "shorts", "floats",
                                         "reals", "moments"}) {
            Object value = field(back, name);
            check.that(value != null && Array.getLength(value) == (name.equals("moments") ? 2 : 3)
                           && Array.getLength(Array.get(value, 0)) == 0,
                       name + " [n][0] reads back in its shape: " + show(value));
        }
        check.that(back.cube != null && back.cube.length == 2 && back.cube[0].length == 0,
                   "byte[2][0][] reads back: " + show(back.cube));
        check.that(Arrays.equals(new int[] {2, 3, 0, 0}, ArrayProbe.storedInts(s, m, ArrayProbe.reference(s, m, id, "grid"))),
                   "int[3][0]: dimensions {3,0}, no elements");
    }

    static Object field(Object o, String name) {
        try {
            Field f = o.getClass().getField(name);
            return f.get(o);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    void oneDimensionalArraysAndNull() {
        long id = newHolder();
        ArrayHolder h = new ArrayHolder();
        h.ints = new int[] {7, -1, Integer.MAX_VALUE, Integer.MIN_VALUE};
        h.words = new String[0];
        write(id, h);
        long ints = ArrayProbe.reference(s, m, id, "ints");
        check.that(Arrays.equals(new int[] {0, 4, 7, -1, Integer.MAX_VALUE, Integer.MIN_VALUE},
                                 ArrayProbe.storedInts(s, m, ints)),
                   "int[4]: no dimensions, four elements");
        commit();
        ArrayHolder back = read(id);
        check.that(Arrays.equals(h.ints, back.ints), "int[4] read back: " + show(back.ints));
        check.that(back.words != null && back.words.length == 0, "String[0] read back empty");
        check.that(back.grid == null && back.friends == null, "fields never written read null");

        // An empty array: an array object without elements; null: the null
        // reference, without asking Java for anything.
        h.ints = new int[0];
        write(id, h);
        check.that(Arrays.equals(new int[] {0, 0}, ArrayProbe.storedInts(s, m, ArrayProbe.reference(s, m, id, "ints"))),
                   "int[0]: an array object without elements");
        check.that(read(id).ints.length == 0, "int[0] reads back empty");
        h.ints = null;
        h.words = null;
        int asked = persistor.asked.size();
        write(id, h);
        check.equal(0, ArrayProbe.reference(s, m, id, "ints"), "null: the null reference");
        check.equal(asked, persistor.asked.size(), "null arrays ask Java for no array object");
        ArrayHolder again = read(id);
        check.that(again.ints == null && again.words == null, "null arrays read back null");
    }

    void raggedArraysAndNullSubArraysAreRefusedBeforeAnythingIsWritten() {
        long id = newHolder();
        ArrayHolder h = new ArrayHolder();
        h.grid = new int[][] {{1, 2}, {3, 4}};
        write(id, h);
        commit();
        long grid = ArrayProbe.reference(s, m, id, "grid");
        int[] stored = ArrayProbe.storedInts(s, m, grid);
        Object[][] refused = {
            {"grid", new int[][] {{1, 2}, {3}}, "ragged"},
            {"grid", new int[][] {{1}, null}, "null sub-array"},
            {"cube", new byte[][][] {{{1}, {2, 3}}}, "ragged"},
            {"words", null, null},
        };
        for (Object[] r : refused) {
            if (r[1] == null) continue;
            ArrayHolder bad = new ArrayHolder();
            bad.grid = h.grid;
            try {
                ArrayHolder.class.getField((String) r[0]).set(bad, r[1]);
            } catch (ReflectiveOperationException e) {
                throw new IllegalStateException(e);
            }
            int asked = persistor.asked.size();
            String message = null;
            try {
                write(id, bad);
            } catch (FervRuntimeException e) {
                message = e.getMessage();
            }
            check.that(message != null && message.contains((String) r[2]),
                       r[0] + " " + show(r[1]) + " refused: " + message);
            check.that(!persistor.asked.subList(asked, persistor.asked.size()).contains(r[1]),
                       show(r[1]) + ": no array object asked for");
            check.equal(grid, ArrayProbe.reference(s, m, id, "grid"), "the grid reference unchanged");
            check.that(Arrays.equals(stored, ArrayProbe.storedInts(s, m, grid)), "the stored grid unchanged");
        }
        check.that(Arrays.deepEquals(h.grid, read(id).grid), "the stored grid still reads back");
    }

    void readsStopAtTheStoredElements() {
        long id = newHolder();
        ArrayHolder h = new ArrayHolder();
        h.grid = new int[][] {{1, 2, 3}, {4, 5, 6}};
        write(id, h);
        long grid = ArrayProbe.reference(s, m, id, "grid");
        // Dimensions that promise nine elements of the six stored.
        check.that(ArrayProbe.setDimensions(s, m, grid, new int[] {3, 3}), "dimensions replaced");
        commit();
        ArrayHolder back = read(id);
        check.that(Arrays.deepEquals(new int[][] {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}}, back.grid),
                   "the third row, beyond the stored elements, is left as made: " + show(back.grid));
    }

    void objectArraysRoundTrip() {
        long id = newHolder(), other = newHolder();
        ArrayHolder friend = new ArrayHolder();
        persistor.register(friend, other);
        ArrayHolder h = new ArrayHolder();
        h.words = new String[] {"a", "", null, "\u00fcber \u20ac"};
        h.days = new Date[] {Date.valueOf("1999-12-31"), null, new Date(0)};
        Timestamp t = new Timestamp(1234567890123L);
        t.setNanos(123456789);
        h.moments = new Timestamp[][] {{t, null}, {null, new Timestamp(0)}};
        h.friends = new ArrayHolder[] {friend, null, friend};
        write(id, h);
        commit();
        ArrayHolder back = read(id);
        check.that(Arrays.equals(h.words, back.words), "String[] read back: " + show(back.words));
        check.that(Arrays.equals(h.days, back.days), "java.sql.Date[] read back: " + show(back.days));
        check.that(Arrays.deepEquals(h.moments, back.moments),
                   "Timestamp[2][2] read back with its nanoseconds: " + show(back.moments));
        check.that(back.friends != null && back.friends.length == 3 && back.friends[0] == friend
                       && back.friends[1] == null && back.friends[2] == friend,
                   "ArrayHolder[] read back to the same Java objects: " + show(back.friends));

        // An array object given again for an empty array keeps none of its
        // old elements.
        String[] none = new String[0];
        persistor.reuse(none, h.words);
        h.words = none;
        write(id, h);
        check.equal(persistor.idOf(none), ArrayProbe.reference(s, m, id, "words"), "the words' array object again");
        commit();
        String[] words = read(id).words;
        check.that(words != null && words.length == 0, "String[0] into the old array object reads back empty: " + show(words));
    }

    void anElementJavaCannotProvideIsReportedWithItsIndexes() {
        long id = newHolder(), a = newHolder(), b = newHolder();
        ArrayHolder first = new ArrayHolder(), second = new ArrayHolder();
        persistor.register(first, a);
        persistor.register(second, b);
        ArrayHolder h = new ArrayHolder();
        h.friends = new ArrayHolder[] {first, second, first};
        h.crew = new ArrayHolder[][] {{first, first, null}, {first, second, first}};
        write(id, h);
        commit();
        StoringPersistor knowsOnlyFirst = new StoringPersistor(s, m, fed.container);
        knowsOnlyFirst.register(first, a);
        ArrayHolder back = new ArrayHolder();
        ExternalInterface.jfvObj_readBuffer(s, m, id, map, back, new String[0], false, 0, knowsOnlyFirst);
        check.that(back.friends != null && back.friends[0] == first && back.friends[1] == null
                       && back.friends[2] == first, "the element Java cannot provide reads null: " + show(back.friends));
        check.that(back.crew != null && back.crew[1][0] == first && back.crew[1][1] == null
                       && back.crew[1][2] == first && back.crew[0][2] == null,
                   "in two dimensions too: " + show(back.crew));
        String oid = String.format("#%d-%d-%d-%d", b & 0xFFFF, b >>> 16 & 0xFFFF, b >>> 32 & 0xFFFF,
                                   b >>> 48 & 0xFFFF);
        // The list's last member is read first.
        java.util.List<String> expected = java.util.List.of(
            "crew " + oid + " at 1 1: objref member: crew with oid: " + oid + " not found or accessible",
            "friends " + oid + " at 1: objref member: friends with oid: " + oid + " not found or accessible");
        check.that(knowsOnlyFirst.fetchErrors.equals(expected),
                   "one fetch error per missing element, with its indexes: " + knowsOnlyFirst.fetchErrors);
    }

    void aNestedReadThroughTheSameMapKeepsTheOuterReadsIndexes() {
        long outer = newHolder(), inner = newHolder(), a = newHolder(), b = newHolder(), lost = newHolder();
        ArrayHolder first = new ArrayHolder(), second = new ArrayHolder(), gone = new ArrayHolder();
        persistor.register(first, a);
        persistor.register(second, b);
        persistor.register(gone, lost);
        ArrayHolder o = new ArrayHolder(), i = new ArrayHolder();
        o.crew = new ArrayHolder[][] {{first, first, first}, {first, second, gone}};
        i.crew = new ArrayHolder[][] {{first, first}, {first, first}, {first, first}};
        write(outer, o);
        write(inner, i);
        commit();
        // Providing "second" reads another holder through the same class
        // map, whose crew has other dimensions; "gone" is unknown.
        StoringPersistor nesting = new StoringPersistor(s, m, fed.container);
        nesting.register(first, a);
        nesting.register(second, b);
        ArrayHolder innerBack = new ArrayHolder();
        nesting.beforeProvide.put(b, () -> ExternalInterface.jfvObj_readBuffer(
            s, m, inner, map, innerBack, new String[0], false, 0, nesting));
        ArrayHolder back = new ArrayHolder();
        ExternalInterface.jfvObj_readBuffer(s, m, outer, map, back, new String[0], false, 0, nesting);
        check.that(innerBack.crew != null && innerBack.crew.length == 3, "the nested read ran: " + show(innerBack.crew));
        check.that(back.crew != null && back.crew[1][1] == second && back.crew[1][2] == null,
                   "the outer read went on: " + show(back.crew));
        check.that(nesting.fetchErrors.size() == 1 && nesting.fetchErrors.get(0).startsWith("crew ")
                       && nesting.fetchErrors.get(0).contains(" at 1 2: "),
                   "the outer read's element {1,2} is reported with its own dimensions: " + nesting.fetchErrors);
    }

    void fetchIndexesFollowTheStoredDimensions() {
        Object[][] cases = {
            {new int[] {2, 3}, 4, new int[] {1, 1}},
            {new int[] {2, 3}, 0, new int[] {0, 0}},
            {new int[] {2, 3}, 5, new int[] {1, 2}},
            {new int[] {2, 3, 4}, 23, new int[] {1, 2, 3}},
            {new int[] {4, 1, 2}, 5, new int[] {2, 0, 1}},
            {new int[] {5}, 3, new int[] {3}},
        };
        for (Object[] c : cases) {
            int[] got = ArrayProbe.fetchIndexes((int[]) c[0], (Integer) c[1]);
            check.that(Arrays.equals((int[]) c[2], got), "flat " + c[1] + " of " + Arrays.toString((int[]) c[0])
                           + ": " + Arrays.toString(got));
        }
    }
}
