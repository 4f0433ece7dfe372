package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.fvObjPersistor;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.List;

/**
 * The member maps over a test object with a member of every kind: basic
 * numbers widened and narrowed, strings, SQL values, references (null,
 * dangling, checked, of the wrong interface, short ones into another
 * container), references to built-in dates and variable-size arrays, each
 * written from and read into fresh Java objects.
 *   MemberMapTest FIXTURE
 */
public final class MemberMapTest {
    static final int UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;
    static final int KINDS = 9600, OTHER = 9601;
    static final int NOT_OPENABLE = -12753;

    /** The Java side of the test class: one field per Java type a leaf feeds. */
    static final class Kinds {
        byte b;
        boolean z;
        short sh;
        char c;
        int i;
        long j;
        float f;
        double d;
        String str;
        StringBuffer buf;
        java.sql.Date sqlDate;
        java.util.Date utilDate;
        java.sql.Time sqlTime;
        java.sql.Timestamp stamp;
        Object ref;
        byte[] ab;
        boolean[] az;
        short[] ash;
        char[] ac;
        int[] ai;
        long[] aj;
        float[] af;
        double[] ad;
        Other[] others;
    }

    /** A persistent Java object that is not Runnable. */
    static final class Other {
        final int n;

        Other(int n) {
            this.n = n;
        }
    }

    /** Records fetch errors; makes built-in objects near the container for values. */
    static final class Persistor extends fvObjPersistor {
        final List<String> fetchErrors = new ArrayList<>();

        @Override
        public void cpp_registerFetchError(String member, int db, int oc, int page, int slot, long zero,
                                           int[] indexes, String message) {
            fetchErrors.add(member + "|" + db + "-" + oc + "-" + page + "-" + slot + "|" + zero + "|"
                            + (indexes == null ? "null" : "indexes") + "|" + message);
        }

        /** Set: values get this identifier (an object that cannot be opened). */
        long bogus;
        /** Set: providing an object or an object's identifier leaves the thread without a session. */
        boolean dropSession;

        @Override
        public long cpp_provideConnectionIdFor(Object object) {
            if (dropSession) ExternalInterface.jSessionPersistor_fvSwitchContext(0, new ErrorManager());
            return super.cpp_provideConnectionIdFor(object);
        }

        @Override
        public Object cpp_provideObj(long id) {
            if (dropSession) ExternalInterface.jSessionPersistor_fvSwitchContext(0, new ErrorManager());
            return super.cpp_provideObj(id);
        }

        /** Set: providing an identifier for a value throws. */
        boolean refuse;

        @Override
        public long cpp_provideConnectionIdForObject(Object value, long typeN) {
            if (refuse) throw new IllegalStateException("no place for " + typeN);
            if (bogus != 0) return bogus;
            long id = MapProbe.create(session, m, near, (int) typeN);
            cpp_internObject(value, id);
            return id;
        }
    }

    static int session;
    static long near;
    static final ErrorManager m = new ErrorManager();
    static final Check check = new Check();
    static Persistor p;

    static Field field(String name) {
        try {
            Field f = Kinds.class.getDeclaredField(name);
            f.setAccessible(true);
            return f;
        } catch (NoSuchFieldException e) {
            throw new IllegalArgumentException(name, e);
        }
    }

    static int read(String leaf, String member, long id, Kinds k, String f, String extra, int checkRefs) {
        return MapProbe.read(session, m, leaf, member, id, k, f, field(f).getType().descriptorString(),
                             extra, p, checkRefs);
    }

    static int read(String leaf, String member, long id, Kinds k, String f) {
        return read(leaf, member, id, k, f, null, 0);
    }

    static int write(String leaf, String member, long id, Kinds k, String f, String extra) {
        return MapProbe.write(session, m, leaf, member, id, k, f, field(f).getType().descriptorString(),
                              extra, p);
    }

    static int write(String leaf, String member, long id, Kinds k, String f) {
        return write(leaf, member, id, k, f, null);
    }

    /** A primitive field as a long: floating point as its bits. */
    static long get(Kinds k, String name) throws IllegalAccessException {
        Field f = field(name);
        Class<?> t = f.getType();
        if (t == boolean.class) return f.getBoolean(k) ? 1 : 0;
        if (t == char.class) return f.getChar(k);
        if (t == float.class) return Float.floatToRawIntBits(f.getFloat(k)) & 0xFFFFFFFFL;
        if (t == double.class) return Double.doubleToRawLongBits(f.getDouble(k));
        return ((Number) f.get(k)).longValue();
    }

    static void set(Kinds k, String name, long v) throws IllegalAccessException {
        Field f = field(name);
        Class<?> t = f.getType();
        if (t == boolean.class) f.setBoolean(k, v != 0);
        else if (t == byte.class) f.setByte(k, (byte) v);
        else if (t == short.class) f.setShort(k, (short) v);
        else if (t == char.class) f.setChar(k, (char) v);
        else if (t == int.class) f.setInt(k, (int) v);
        else if (t == long.class) f.setLong(k, v);
        else if (t == float.class) f.setFloat(k, Float.intBitsToFloat((int) v));
        else f.setDouble(k, Double.longBitsToDouble(v));
    }

    static long newKinds() {
        long id = MapProbe.create(session, m, near, KINDS);
        check.that(id != 0, "a test object" + Federation.describe(m));
        return id;
    }

    static long raw(long id, String member, int offset, int size) {
        return MapProbe.getRaw(session, m, id, member, offset, size);
    }

    /** The pending-exception text a failed native left, and clears nothing else. */
    static String refusal(Runnable call) {
        try {
            call.run();
            return null;
        } catch (FervRuntimeException e) {
            return e.getMessage();
        }
    }

    // ---- Basic numbers --------------------------------------------------------------------------

    static void basics() throws IllegalAccessException {
        long id = newKinds();
        final long f15 = Float.floatToRawIntBits(1.5f) & 0xFFFFFFFFL;
        final long f225 = Float.floatToRawIntBits(-2.25f) & 0xFFFFFFFFL;
        final long d15 = Double.doubleToRawLongBits(1.5), d225 = Double.doubleToRawLongBits(-2.25);
        // leaf, member, size, stored, read as, Java value written, stored after
        Object[][] rows = {
            {"Basic_int8_byte", "i8", "b", 1, 0xF0L, -16L, -1L, 0xFFL},
            {"Basic_uint8_boolean", "u8", "z", 1, 1L, 1L, 0L, 0L},
            {"Basic_uint8_boolean", "u8", "z", 1, 0L, 0L, 1L, 1L},
            {"Basic_uint8_short", "u8", "sh", 1, 200L, 200L, 300L, 44L},
            {"Basic_int16_short", "i16", "sh", 2, 0x8000L, -32768L, -2L, 0xFFFEL},
            {"Basic_uint16_char", "u16", "c", 2, 0xFFFFL, 0xFFFFL, 0x41L, 0x41L},
            {"Basic_uint16_int", "u16", "i", 2, 65535L, 65535L, 70000L, 4464L},
            {"Basic_int32_int", "i32", "i", 4, 0x80000000L, -2147483648L, -1L, 0xFFFFFFFFL},
            {"Basic_uint32_long", "u32", "j", 4, 0x80000000L, 2147483648L, -1L, 0xFFFFFFFFL},
            {"Basic_uint32_long", "u32", "j", 4, 0xFFFFFFFFL, 4294967295L, 0x100000005L, 5L},
            {"Basic_int64_long", "i64", "j", 8, Long.MIN_VALUE, Long.MIN_VALUE, 42L, 42L},
            {"Basic_uint64_long", "u64", "j", 8, -1L, -1L, -1L, -1L},
            {"Basic_uint64_long", "u64", "j", 8, 0L, 0L, Long.MIN_VALUE, Long.MIN_VALUE},
            {"Basic_float32_float", "f32", "f", 4, f15, f15, f225, f225},
            {"Basic_float64_double", "f64", "d", 8, d15, d15, d225, d225},
        };
        for (Object[] r : rows) {
            String leaf = (String) r[0], member = (String) r[1], f = (String) r[2];
            int size = (Integer) r[3];
            String what = leaf + " " + r[4];
            check.equal(1, MapProbe.setRaw(session, m, id, member, 0, size, (Long) r[4]), what + " stored");
            Kinds k = new Kinds();
            check.equal(1, read(leaf, member, id, k, f), what + " read");
            check.equal((Long) r[5], get(k, f), what + " reads");
            Kinds w = new Kinds();
            set(w, f, (Long) r[6]);
            check.equal(1, write(leaf, member, id, w, f), what + " write");
            check.equal((Long) r[7], raw(id, member, 0, size), what + " stores");
            // The value written reads back into a fresh object as the stored bits say.
            Kinds again = new Kinds();
            check.equal(1, read(leaf, member, id, again, f), what + " read again");
        }
        check.that(m.errors().isEmpty(), "no kernel errors for numbers" + Federation.describe(m));
    }

    // ---- Strings --------------------------------------------------------------------------------

    static void strings() {
        long id = newKinds();
        String[] leaves = {"Embedded_VString_String", "Embedded_Utf8String_String"};
        String[] members = {"vstring", "utf8"};
        for (int n = 0; n < 2; n++) {
            String leaf = leaves[n], member = members[n];
            Kinds k = new Kinds();
            check.equal(1, read(leaf, member, id, k, "str"), leaf + " of a new object");
            check.that(k.str == null, leaf + ": a member never written reads null");
            // "" stores no characters and makes no storage: it reads back null.
            k.str = "";
            check.equal(1, write(leaf, member, id, k, "str"), leaf + " of \"\"");
            check.equal(-1, MapProbe.varrayCount(session, m, id, member), leaf + ": \"\" makes no storage");
            k.str = "x";
            check.equal(1, read(leaf, member, id, k, "str"), leaf + " read of \"\"");
            check.that(k.str == null, leaf + ": \"\" reads back null");
            // Modified UTF-8: a NUL and a character outside the basic plane round trip.
            String text = "h\u00e9llo \u0000 \ud83d\ude00";
            k.str = text;
            check.equal(1, write(leaf, member, id, k, "str"), leaf + " write");
            Kinds fresh = new Kinds();
            check.equal(1, read(leaf, member, id, fresh, "str"), leaf + " read");
            check.that(text.equals(fresh.str), leaf + " round trip: " + fresh.str);
            // A shorter string replaces the longer one; "" then empties storage that exists.
            k.str = "ab";
            write(leaf, member, id, k, "str");
            read(leaf, member, id, fresh, "str");
            check.that("ab".equals(fresh.str), leaf + " shorter string: " + fresh.str);
            k.str = "";
            check.equal(1, write(leaf, member, id, k, "str"), leaf + " \"\" over a string");
            check.that(MapProbe.varrayCount(session, m, id, member) <= 0, leaf + ": no characters left");
            read(leaf, member, id, fresh, "str");
            check.that(fresh.str == null, leaf + ": emptied reads null");
        }
        // String buffers: a buffer round trips; a null buffer empties the member.
        Kinds k = new Kinds();
        k.buf = new StringBuffer("buffered");
        check.equal(1, write("Embedded_VString_StringBuffer", "vstring", id, k, "buf"), "StringBuffer write");
        Kinds fresh = new Kinds();
        check.equal(1, read("Embedded_VString_StringBuffer", "vstring", id, fresh, "buf"), "StringBuffer read");
        check.that(fresh.buf != null && "buffered".equals(fresh.buf.toString()), "StringBuffer round trip");
        k.buf = null;
        check.equal(1, write("Embedded_Utf8String_StringBuffer", "vstring", id, k, "buf"), "null buffer");
        check.that(MapProbe.varrayCount(session, m, id, "vstring") <= 0, "a null buffer empties the member");
        fresh.buf = new StringBuffer("stale");
        check.equal(1, read("Embedded_VString_StringBuffer", "vstring", id, fresh, "buf"), "emptied read");
        check.that(fresh.buf == null, "an emptied member reads a null buffer");

        // The fvjString converters: "" is one NUL byte and reads back "", null is the null reference.
        check.equal(1, MapProbe.putString(session, m, id, "ref", "", p), "putString(\"\")");
        check.that(raw(id, "ref", 0, 8) != 0, "putString(\"\") makes an fvjString");
        Object[] got = MapProbe.getString(session, m, id, "ref", p);
        check.that("1".equals(got[0]) && "".equals(got[1]), "getString of \"\" is \"\", not null");
        check.equal(1, MapProbe.putString(session, m, id, "ref", "\u00e9t\u00e9", p), "putString");
        got = MapProbe.getString(session, m, id, "ref", p);
        check.that("\u00e9t\u00e9".equals(got[1]), "getString round trip");
        check.equal(1, MapProbe.putString(session, m, id, "ref", null, p), "putString(null)");
        check.equal(0, raw(id, "ref", 0, 8), "putString(null) stores the null identifier");
        got = MapProbe.getString(session, m, id, "ref", p);
        check.that("1".equals(got[0]) && got[1] == null, "getString of the null reference is null");
        check.that(m.errors().isEmpty(), "no kernel errors for strings" + Federation.describe(m));
    }

    // ---- SQL values -----------------------------------------------------------------------------

    @SuppressWarnings("deprecation")
    static void sqlValues() {
        long id = newKinds();
        Kinds k = new Kinds();
        k.sqlDate = java.sql.Date.valueOf("1999-12-31");
        check.equal(1, write("Embedded_SqlDate_sqlDate", "sqlDate", id, k, "sqlDate"), "SQL date write");
        check.equal(1999, raw(id, "sqlDate", 0, 2), "year stored in full");
        check.equal(12, raw(id, "sqlDate", 2, 2), "month stored 1 to 12");
        check.equal(31, raw(id, "sqlDate", 4, 2), "day stored");
        Kinds fresh = new Kinds();
        check.equal(1, read("Embedded_SqlDate_sqlDate", "sqlDate", id, fresh, "sqlDate"), "SQL date read");
        check.that(k.sqlDate.equals(fresh.sqlDate), "SQL date round trip: " + fresh.sqlDate);
        check.equal(1, read("Embedded_SqlDate_utilDate", "sqlDate", id, fresh, "utilDate"), "as util date");
        check.that(fresh.utilDate != null && fresh.utilDate.getYear() == 99 && fresh.utilDate.getMonth() == 11
                   && fresh.utilDate.getDate() == 31, "the same day as a java.util.Date");

        k.sqlTime = java.sql.Time.valueOf("23:59:58");
        check.equal(1, write("Embedded_SqlTime_sqlTime", "sqlTime", id, k, "sqlTime"), "SQL time write");
        check.equal(0, raw(id, "sqlTime", 6, 2), "the fourth number is written 0");
        check.equal(1, read("Embedded_SqlTime_sqlTime", "sqlTime", id, fresh, "sqlTime"), "SQL time read");
        check.that(k.sqlTime.equals(fresh.sqlTime), "SQL time round trip: " + fresh.sqlTime);

        // A fraction in units of 10 microseconds: the nanoseconds are rounded down.
        k.stamp = java.sql.Timestamp.valueOf("2004-02-29 12:34:56.123456789");
        check.equal(1, write("Embedded_SqlTimestamp_sqlTimestamp", "sqlStamp", id, k, "stamp"), "stamp write");
        check.equal(12345, raw(id, "sqlStamp", 12, 2), "fraction stored");
        check.equal(1, read("Embedded_SqlTimestamp_sqlTimestamp", "sqlStamp", id, fresh, "stamp"), "stamp read");
        check.that(fresh.stamp != null && fresh.stamp.getNanos() == 123450000
                   && fresh.stamp.toString().startsWith("2004-02-29 12:34:56"), "stamp round trip: " + fresh.stamp);
        // The largest fraction that fits, and the first that does not (refused, member unchanged).
        k.stamp.setNanos(655359999);
        check.equal(1, write("Embedded_SqlTimestamp_sqlTimestamp", "sqlStamp", id, k, "stamp"), "largest fraction");
        check.equal(65535, raw(id, "sqlStamp", 12, 2), "fraction 65535");
        k.stamp.setNanos(700000000);
        final Kinds big = k;
        String message = refusal(() -> write("Embedded_SqlTimestamp_sqlTimestamp", "sqlStamp", id, big, "stamp"));
        check.that(message != null && message.contains("655359999"), "700,000,000 nanos refused naming the limit: " + message);
        check.equal(65535, raw(id, "sqlStamp", 12, 2), "the refused write changed nothing");
        k.stamp.setNanos(700000000);
        message = refusal(() -> write("Embedded_SqlNullTimestamp_sqlTimestamp", "nullStamp", id, big, "stamp"));
        check.that(message != null, "700,000,000 nanos refused by the null-flag form too");

        // Null without a null flag: refused, member unchanged.
        long before = raw(id, "sqlStamp", 0, 8);
        Kinds none = new Kinds();
        message = refusal(() -> write("Embedded_SqlTimestamp_sqlTimestamp", "sqlStamp", id, none, "stamp"));
        check.that("null fvSQLtimestamp not allowed".equals(message), "null into 9072: " + message);
        check.equal(before, raw(id, "sqlStamp", 0, 8), "null into 9072 changes nothing");
        message = refusal(() -> write("Embedded_SqlDate_sqlDate", "sqlDate", id, none, "sqlDate"));
        check.that("null fvSQLdate not allowed".equals(message), "null into 9070: " + message);
        message = refusal(() -> write("Embedded_SqlTime_sqlTime", "sqlTime", id, none, "sqlTime"));
        check.that("null fvSQLtime not allowed".equals(message), "null into 9071: " + message);

        // Null-flag forms: a value clears the flag, null sets it and reads null.
        String[][] flagged = {
            {"Embedded_SqlNullDate_sqlDate", "nullDate", "sqlDate"},
            {"Embedded_SqlNullDate_utilDate", "nullDate", "utilDate"},
            {"Embedded_SqlNullTime_sqlTime", "nullTime", "sqlTime"},
            {"Embedded_SqlNullTimestamp_sqlTimestamp", "nullStamp", "stamp"},
        };
        Kinds values = new Kinds();
        values.sqlDate = java.sql.Date.valueOf("2000-01-02");
        values.utilDate = new java.util.Date(100, 0, 2);
        values.sqlTime = java.sql.Time.valueOf("01:02:03");
        values.stamp = java.sql.Timestamp.valueOf("2000-01-02 03:04:05.06");
        for (String[] f : flagged) {
            String leaf = f[0], member = f[1], fld = f[2];
            check.equal(1, write(leaf, member, id, values, fld), leaf + " value");
            check.equal(0, raw(id, member, 0, 1), leaf + ": flag 0 with a value");
            Kinds r = new Kinds();
            check.equal(1, read(leaf, member, id, r, fld), leaf + " read");
            check.that(String.valueOf(readField(values, fld)).equals(String.valueOf(readField(r, fld))),
                       leaf + " round trip: " + readField(r, fld));
            check.equal(1, write(leaf, member, id, new Kinds(), fld), leaf + " null");
            check.equal(1, raw(id, member, 0, 1), leaf + ": null sets the flag");
            check.equal(1, read(leaf, member, id, r, fld), leaf + " read of null");
            check.that(readField(r, fld) == null, leaf + ": null reads back null");
        }
        check.that(m.errors().isEmpty(), "no kernel errors for SQL values" + Federation.describe(m));
    }

    static Object readField(Kinds k, String name) {
        try {
            return field(name).get(k);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }

    // ---- References to built-in dates, times and timestamps -------------------------------------

    static void builtInValues() {
        long id = newKinds();
        Kinds k = new Kinds();
        k.utilDate = new java.util.Date(946684799123L);
        check.equal(1, write("Oid_fvjDate_utilDate", "date", id, k, "utilDate"), "date write");
        check.that(raw(id, "date", 0, 8) != 0, "an fvjDate referred to");
        Kinds a = new Kinds(), b = new Kinds();
        check.equal(1, read("Oid_fvjDate_utilDate", "date", id, a, "utilDate"), "util read");
        check.equal(1, read("Oid_fvjDate_sqlDate", "date", id, b, "sqlDate"), "sql read");
        check.that(a.utilDate != null && b.sqlDate != null && a.utilDate.getTime() == 946684799123L
                   && b.sqlDate.getTime() == 946684799123L, "both dates of one fvjDate have the same getTime");
        k.sqlTime = new java.sql.Time(3723004L);
        check.equal(1, write("Oid_fvjTime_sqlTime", "time", id, k, "sqlTime"), "time write");
        check.equal(1, read("Oid_fvjTime_sqlTime", "time", id, a, "sqlTime"), "time read");
        check.that(a.sqlTime != null && a.sqlTime.getTime() == 3723004L, "time round trip");
        // A timestamp keeps its full nanoseconds, whatever its milliseconds.
        k.stamp = new java.sql.Timestamp(-1500L);
        k.stamp.setNanos(987654321);
        check.equal(1, write("Oid_fvjTimestamp_sqlTimestamp", "stamp", id, k, "stamp"), "stamp write");
        check.equal(1, read("Oid_fvjTimestamp_sqlTimestamp", "stamp", id, a, "stamp"), "stamp read");
        check.that(k.stamp.equals(a.stamp), "stamp round trip with full nanoseconds: " + a.stamp);
        // Null stores the null identifier and reads null.
        check.equal(1, write("Oid_fvjDate_sqlDate", "date", id, new Kinds(), "sqlDate"), "null date");
        check.equal(0, raw(id, "date", 0, 8), "null date: the null identifier");
        b.sqlDate = java.sql.Date.valueOf("2001-01-01");
        check.equal(1, read("Oid_fvjDate_sqlDate", "date", id, b, "sqlDate"), "null date read");
        check.that(b.sqlDate == null, "the null identifier reads null");
        check.that(p.fetchErrors.isEmpty(), "no fetch errors for built-in values " + p.fetchErrors);
        check.that(m.errors().isEmpty(), "no kernel errors for built-in values" + Federation.describe(m));

        // A value whose object cannot be opened: read as a reference that
        // cannot be fetched (reported, null, the read goes on) ...
        long gone = MapProbe.create(session, m, near, 9108);
        MapProbe.delete(session, m, gone);
        MapProbe.setRaw(session, m, id, "date", 0, 8, gone);
        m.clear();
        b.sqlDate = java.sql.Date.valueOf("2001-01-01");
        check.equal(1, read("Oid_fvjDate_sqlDate", "date", id, b, "sqlDate"), "unopenable date read goes on");
        check.that(b.sqlDate == null && p.fetchErrors.size() == 1
                   && p.fetchErrors.get(0).endsWith("not found or accessible"), "reported once, null: " + p.fetchErrors);
        p.fetchErrors.clear();
        MapProbe.setRaw(session, m, id, "ref", 0, 8, gone);
        Object[] got = MapProbe.getString(session, m, id, "ref", p);
        check.that("1".equals(got[0]) && got[1] == null && p.fetchErrors.size() == 1, "an unopenable fvjString likewise");
        p.fetchErrors.clear();
        // ... and a write into one refused with an exception, the reference unchanged.
        p.bogus = gone;
        k.sqlDate = java.sql.Date.valueOf("2002-02-02");
        String message = refusal(() -> write("Oid_fvjDate_sqlDate", "date", id, k, "sqlDate"));
        check.that(message != null && message.contains("cannot be opened for update"), "date into an unopenable object: " + message);
        check.equal(gone, raw(id, "date", 0, 8), "the refused date changed nothing");
        message = refusal(() -> MapProbe.putString(session, m, id, "ref", "lost", p));
        check.that(message != null && message.contains("cannot be opened for update"), "string into an unopenable object: " + message);
        p.bogus = 0;
        // A persistor that throws: 0, the exception raised, the reference unchanged.
        p.refuse = true;
        MapProbe.setRaw(session, m, id, "ref", 0, 8, 0);
        try {
            MapProbe.putString(session, m, id, "ref", "lost", p);
            check.that(false, "putString raises the persistor's exception");
        } catch (IllegalStateException e) {
            check.that(e.getMessage().startsWith("no place"), "putString raises the persistor's exception");
        }
        check.equal(0, raw(id, "ref", 0, 8), "putString after a failed callback changed nothing");
        long stampBefore = raw(id, "stamp", 0, 8);
        try {
            k.stamp = new java.sql.Timestamp(5L);
            write("Oid_fvjTimestamp_sqlTimestamp", "stamp", id, k, "stamp");
            check.that(false, "putTimestamp raises the persistor's exception");
        } catch (IllegalStateException e) {
            check.that(true, "putTimestamp raises the persistor's exception");
        }
        check.equal(stampBefore, raw(id, "stamp", 0, 8), "putTimestamp after a failed callback changed nothing");
        p.refuse = false;
        m.clear();
    }

    // ---- References -----------------------------------------------------------------------------

    static long idWith(long id, long page) {
        return (id & 0xFFFFFFFFL) | page << 32 | (id >>> 48) << 48;
    }

    static void references() {
        long id = newKinds();
        long otherId = MapProbe.create(session, m, near, OTHER);
        Other other = new Other(7);
        p.cpp_internObject(other, otherId);

        // Written and read back.
        Kinds k = new Kinds();
        k.ref = other;
        check.equal(1, write("Oid_oid_fvObj", "ref", id, k, "ref"), "reference write");
        check.equal(otherId, raw(id, "ref", 0, 8), "the identifier stored");
        Kinds r = new Kinds();
        check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", null, 1), "reference read, checked");
        check.that(r.ref == other, "the persistor's object");

        // The persistor's callbacks may switch the thread's session: the
        // map goes on in its own.
        p.dropSession = true;
        r.ref = null;
        check.equal(1, write("Oid_oid_fvObj", "ref", id, k, "ref"), "write after a callback that dropped the session");
        check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", null, 0), "read after a callback that dropped the session");
        p.dropSession = false;
        check.that(r.ref == other && raw(id, "ref", 0, 8) == otherId, "both in the session of the call");

        // An interface the object does not implement: null, status 1.
        r.ref = "stale";
        check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", "java.lang.Runnable", 0), "interface mismatch");
        check.that(r.ref == null, "a mismatched object reads as null");
        check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", "fvtest.MemberMapTest$Other", 0), "interface match");
        check.that(r.ref == other, "a matching object is read");
        String message = refusal(() -> read("Oid_oid_fvObj", "ref", id, new Kinds(), "ref", "no.such.Iface", 0));
        check.that("Couldn't find interface class name: no.such.Iface".equals(message), "missing interface: " + message);

        // Database, container or page 0: null, no fetch error.
        for (long nullish : new long[] {0L, idWith(otherId, 0), otherId & ~0xFFFFL, otherId & ~0xFFFF0000L}) {
            MapProbe.setRaw(session, m, id, "ref", 0, 8, nullish);
            r.ref = "stale";
            check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", null, 1), "null reference " + Long.toHexString(nullish));
            check.that(r.ref == null, "a null reference reads null");
        }
        check.that(p.fetchErrors.isEmpty(), "null references report no fetch error " + p.fetchErrors);

        // A dangling reference: one fetch error, null, and the read goes on.
        long gone = MapProbe.create(session, m, near, OTHER);
        check.equal(1, MapProbe.delete(session, m, gone), "an object deleted" + Federation.describe(m));
        MapProbe.setRaw(session, m, id, "ref", 0, 8, gone);
        m.clear();
        r.ref = "stale";
        check.equal(1, read("Oid_oid_fvObj", "ref", id, r, "ref", null, 0), "dangling read goes on");
        check.that(r.ref == null, "a dangling reference reads null");
        String expected = String.format("ref|%d-%d-%d-%d|0|null|objref member: ref with oid: #%d-%d-%d-%d not found or accessible",
                                         gone & 0xFFFF, gone >>> 16 & 0xFFFF, gone >>> 32 & 0xFFFF, gone >>> 48,
                                         gone & 0xFFFF, gone >>> 16 & 0xFFFF, gone >>> 32 & 0xFFFF, gone >>> 48);
        check.that(p.fetchErrors.size() == 1 && p.fetchErrors.get(0).equals(expected),
                   "one fetch error: " + p.fetchErrors + " expected " + expected);
        // Checked: -12753 and the field left alone.
        p.fetchErrors.clear();
        r.ref = "kept";
        check.equal(NOT_OPENABLE, read("Oid_oid_fvObj", "ref", id, r, "ref", null, 1), "dangling, checked");
        check.that("kept".equals(r.ref) && p.fetchErrors.isEmpty(), "a checked failure leaves the field");
        m.clear();

        // Short references: in the object's container, and refused into another.
        k.ref = other;
        check.equal(1, write("Oid_shortOid_fvObj", "shortRef", id, k, "ref"), "short reference write");
        check.equal(otherId >>> 32, raw(id, "shortRef", 0, 4), "page and slot stored");
        r.ref = null;
        check.equal(1, read("Oid_shortOid_fvObj", "shortRef", id, r, "ref"), "short reference read");
        check.that(r.ref == other, "a short reference reads in the object's container");
        long elsewhere = MapProbe.createInDatabase(session, m, (int) (near & 0xFFFF), OTHER);
        check.that(elsewhere != 0 && (elsewhere >>> 16 & 0xFFFF) != (id >>> 16 & 0xFFFF),
                   "an object in another container" + Federation.describe(m));
        Other far = new Other(9);
        p.cpp_internObject(far, elsewhere);
        k.ref = far;
        message = refusal(() -> write("Oid_shortOid_fvObj", "shortRef", id, k, "ref"));
        check.that(message != null && message.contains("is not in the container"), "cross-container short reference: " + message);
        check.equal(otherId >>> 32, raw(id, "shortRef", 0, 4), "the refused write changed nothing");
        k.ref = null;
        check.equal(1, write("Oid_shortOid_fvObj", "shortRef", id, k, "ref"), "null short reference");
        check.equal(0, raw(id, "shortRef", 0, 4), "the null short identifier");
        check.that(m.errors().isEmpty(), "no kernel errors for references" + Federation.describe(m));
    }

    // ---- Variable-size arrays -------------------------------------------------------------------

    static void arrays() throws IllegalAccessException {
        long id = newKinds();
        Kinds k = new Kinds();
        // No storage: reads null; null creates none; an empty array creates none either.
        k.ai = new int[] {1};
        check.equal(1, read("VArrayBasic_int32_int", "vi32", id, k, "ai"), "read of no storage");
        check.that(k.ai == null, "no elements read as a null array");
        check.equal(1, write("VArrayBasic_int32_int", "vi32", id, k, "ai"), "null over no storage");
        check.equal(-1, MapProbe.varrayCount(session, m, id, "vi32"), "null makes no storage");
        k.ai = new int[0];
        check.equal(1, write("VArrayBasic_int32_int", "vi32", id, k, "ai"), "empty over no storage");
        check.that(MapProbe.varrayCount(session, m, id, "vi32") <= 0, "an empty array stores 0 elements");
        k.ai = new int[] {3, -1, Integer.MIN_VALUE};
        check.equal(1, write("VArrayBasic_int32_int", "vi32", id, k, "ai"), "three ints");
        check.equal(3, MapProbe.varrayCount(session, m, id, "vi32"), "three stored");
        k.ai = new int[0];
        check.equal(1, write("VArrayBasic_int32_int", "vi32", id, k, "ai"), "empty over storage");
        check.equal(0, Math.max(0, MapProbe.varrayCount(session, m, id, "vi32")), "an empty array leaves 0 elements");
        k.ai = new int[] {5};
        read("VArrayBasic_int32_int", "vi32", id, k, "ai");
        check.that(k.ai == null, "0 elements read as null");
        k.ai = new int[] {1, 2};
        write("VArrayBasic_int32_int", "vi32", id, k, "ai");
        k.ai = null;
        check.equal(1, write("VArrayBasic_int32_int", "vi32", id, k, "ai"), "null over storage");
        check.that(MapProbe.varrayCount(session, m, id, "vi32") <= 0, "null empties the storage");

        // Each leaf: Java values written, the stored elements, and the values read back.
        // leaf, member, field, element size, Java values, stored values, read values
        Object[][] rows = {
            {"VArrayBasic_uint16_int", "vu16", "ai", 2, new long[] {70000, 65535, 0}, new long[] {4464, 65535, 0},
             new long[] {4464, 65535, 0}},
            {"VArrayBasic_int8_byte", "vi8", "ab", 1, new long[] {-1, 127}, new long[] {0xFF, 127}, new long[] {-1, 127}},
            {"VArrayBasic_uint8_boolean", "vu8", "az", 1, new long[] {1, 0, 1}, new long[] {1, 0, 1}, new long[] {1, 0, 1}},
            {"VArrayBasic_uint8_short", "vu8", "ash", 1, new long[] {300, 200}, new long[] {44, 200}, new long[] {44, 200}},
            {"VArrayBasic_int16_short", "vi16", "ash", 2, new long[] {-2}, new long[] {0xFFFE}, new long[] {-2}},
            {"VArrayBasic_uint16_char", "vu16", "ac", 2, new long[] {0xFFFF, 0x41}, new long[] {0xFFFF, 0x41},
             new long[] {0xFFFF, 0x41}},
            {"VArrayBasic_uint32_long", "vu32", "aj", 4, new long[] {-1, 0x80000000L}, new long[] {0xFFFFFFFFL, 0x80000000L},
             new long[] {0xFFFFFFFFL, 0x80000000L}},
            {"VArrayBasic_int64_long", "vi64", "aj", 8, new long[] {Long.MIN_VALUE}, new long[] {Long.MIN_VALUE},
             new long[] {Long.MIN_VALUE}},
            {"VArrayBasic_uint64_long", "vu64", "aj", 8, new long[] {-1}, new long[] {-1}, new long[] {-1}},
            {"VArrayBasic_float32_float", "vf32", "af", 4, new long[] {Float.floatToRawIntBits(0.5f)},
             new long[] {Float.floatToRawIntBits(0.5f)}, new long[] {Float.floatToRawIntBits(0.5f)}},
            {"VArrayBasic_float64_double", "vf64", "ad", 8, new long[] {Double.doubleToRawLongBits(-0.25)},
             new long[] {Double.doubleToRawLongBits(-0.25)}, new long[] {Double.doubleToRawLongBits(-0.25)}},
        };
        for (Object[] row : rows) {
            String leaf = (String) row[0], member = (String) row[1], f = (String) row[2];
            int size = (Integer) row[3];
            long[] javaValues = (long[]) row[4], stored = (long[]) row[5], readBack = (long[]) row[6];
            Kinds w = new Kinds();
            field(f).set(w, toArray(field(f).getType().getComponentType(), javaValues));
            check.equal(1, write(leaf, member, id, w, f), leaf + " write" + Federation.describe(m));
            check.that(java.util.Arrays.equals(stored, MapProbe.getVArray(session, m, id, member, size)),
                       leaf + " stores " + java.util.Arrays.toString(MapProbe.getVArray(session, m, id, member, size)));
            Kinds r = new Kinds();
            check.equal(1, read(leaf, member, id, r, f), leaf + " read");
            check.that(java.util.Arrays.equals(readBack, fromArray(field(f).get(r))), leaf + " reads back");
        }
        check.that(m.errors().isEmpty(), "no kernel errors for arrays of numbers" + Federation.describe(m));
    }

    static Object toArray(Class<?> t, long[] v) {
        Object a = java.lang.reflect.Array.newInstance(t, v.length);
        for (int i = 0; i < v.length; i++) {
            if (t == boolean.class) java.lang.reflect.Array.setBoolean(a, i, v[i] != 0);
            else if (t == byte.class) java.lang.reflect.Array.setByte(a, i, (byte) v[i]);
            else if (t == short.class) java.lang.reflect.Array.setShort(a, i, (short) v[i]);
            else if (t == char.class) java.lang.reflect.Array.setChar(a, i, (char) v[i]);
            else if (t == int.class) java.lang.reflect.Array.setInt(a, i, (int) v[i]);
            else if (t == long.class) java.lang.reflect.Array.setLong(a, i, v[i]);
            else if (t == float.class) java.lang.reflect.Array.setFloat(a, i, Float.intBitsToFloat((int) v[i]));
            else java.lang.reflect.Array.setDouble(a, i, Double.longBitsToDouble(v[i]));
        }
        return a;
    }

    static long[] fromArray(Object a) {
        if (a == null) return null;
        Class<?> t = a.getClass().getComponentType();
        long[] v = new long[java.lang.reflect.Array.getLength(a)];
        for (int i = 0; i < v.length; i++) {
            if (t == boolean.class) v[i] = java.lang.reflect.Array.getBoolean(a, i) ? 1 : 0;
            else if (t == char.class) v[i] = java.lang.reflect.Array.getChar(a, i);
            else if (t == float.class) v[i] = Float.floatToRawIntBits(java.lang.reflect.Array.getFloat(a, i));
            else if (t == double.class) v[i] = Double.doubleToRawLongBits(java.lang.reflect.Array.getDouble(a, i));
            else v[i] = ((Number) java.lang.reflect.Array.get(a, i)).longValue();
        }
        return v;
    }

    static void arraysOfReferences() {
        long id = newKinds();
        long aId = MapProbe.create(session, m, near, OTHER), bId = MapProbe.create(session, m, near, OTHER);
        Other a = new Other(1), b = new Other(2);
        p.cpp_internObject(a, aId);
        p.cpp_internObject(b, bId);
        String element = "fvtest.MemberMapTest$Other";
        String[][] leaves = {
            {"VArrayOid_oid_fvObj", "vrefs", "8"},
            {"VArrayOid_shortOid_fvObj", "vshorts", "4"},
            {"VArrayStruct_oid_fvObj", "vstructs", "8"},
            {"VArrayStruct_shortOid_fvObj", "vshortStructs", "4"},
        };
        for (String[] l : leaves) {
            String leaf = l[0], member = l[1];
            int size = Integer.parseInt(l[2]);
            Kinds k = new Kinds();
            check.equal(1, read(leaf, member, id, k, "others", element, 0), leaf + " of no storage");
            check.that(k.others == null, leaf + ": no elements read null");
            k.others = new Other[] {a, null, b};
            check.equal(1, write(leaf, member, id, k, "others", element), leaf + " write" + Federation.describe(m));
            long[] stored = MapProbe.getVArray(session, m, id, member, size);
            long[] expected = size == 8 ? new long[] {aId, 0, bId} : new long[] {aId >>> 32, 0, bId >>> 32};
            check.that(java.util.Arrays.equals(expected, stored), leaf + " stores " + java.util.Arrays.toString(stored));
            Kinds r = new Kinds();
            check.equal(1, read(leaf, member, id, r, "others", element, 0), leaf + " read");
            check.that(r.others != null && r.others.length == 3 && r.others[0] == a && r.others[1] == null
                       && r.others[2] == b, leaf + " reads back");
        }
        // An element whose page number is 0 is null too, without a fetch error.
        MapProbe.setVArray(session, m, id, "vrefs", 8, new long[] {aId, idWith(bId, 0), bId});
        Kinds paged = new Kinds();
        check.equal(1, read("VArrayOid_oid_fvObj", "vrefs", id, paged, "others", element, 0), "page 0 element");
        check.that(paged.others != null && paged.others[0] == a && paged.others[1] == null && paged.others[2] == b,
                   "an element on page 0 reads null");
        check.that(p.fetchErrors.isEmpty(), "null elements report no fetch error " + p.fetchErrors);
        // An element the Java array does not accept: the reference arrays
        // leave it null and go on; the struct arrays stop with the exception.
        long stringId = MapProbe.create(session, m, near, OTHER);
        p.cpp_internObject("not an Other", stringId);
        MapProbe.setVArray(session, m, id, "vrefs", 8, new long[] {aId, stringId, bId});
        Kinds mixed = new Kinds();
        check.equal(1, read("VArrayOid_oid_fvObj", "vrefs", id, mixed, "others", element, 0), "a foreign element");
        check.that(mixed.others != null && mixed.others[0] == a && mixed.others[1] == null && mixed.others[2] == b,
                   "a foreign element stays null, the others are read");
        MapProbe.setVArray(session, m, id, "vstructs", 8, new long[] {aId, stringId});
        Kinds struct = new Kinds();
        try {
            read("VArrayStruct_oid_fvObj", "vstructs", id, struct, "others", element, 0);
            check.that(false, "a foreign struct element raises ArrayStoreException");
        } catch (ArrayStoreException e) {
            check.that(struct.others == null, "a foreign struct element: the field is not stored");
        }
        // A short element into another container is refused; the elements before it are kept.
        long elsewhere = MapProbe.createInDatabase(session, m, (int) (near & 0xFFFF), OTHER);
        Other far = new Other(3);
        p.cpp_internObject(far, elsewhere);
        Kinds k = new Kinds();
        k.others = new Other[] {b, far};
        String message = refusal(() -> write("VArrayOid_shortOid_fvObj", "vshorts", id, k, "others", element));
        check.that(message != null && message.contains("is not in the container"), "cross-container element: " + message);
        long[] stored = MapProbe.getVArray(session, m, id, "vshorts", 4);
        check.that(stored != null && stored.length == 2 && stored[0] == bId >>> 32 && stored[1] != elsewhere >>> 32,
                   "the element before the refused one is stored, the refused one is not");
        check.that(m.errors().isEmpty(), "no kernel errors for arrays of references" + Federation.describe(m));
    }

    /** In a transaction that reads only: array writes that cannot open the owner for update fail. */
    static void readOnly(Federation fed, long fd, long kept) {
        final int READ = 1;
        long trans = ExternalInterface.jfvTrans(session, m);
        ExternalInterface.jfvTrans_begin(session, m, trans, READ, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, READ, false);
        check.that(m.errors().isEmpty(), "opened for read" + Federation.describe(m));
        Kinds k = new Kinds();
        k.ai = new int[] {7, 8};
        String sig = "[I";
        check.equal(0, MapProbe.writeReadOnly(session, m, "VArrayBasic_int32_int", "vi32", kept, k, "ai", sig, p),
                    "an array write that cannot update reports 0");
        check.that(!m.errors().isEmpty(), "the kernel's refusal is posted");
        m.clear();
        k.str = "changed";
        check.equal(0, MapProbe.writeReadOnly(session, m, "Embedded_VString_String", "vstring", kept, k, "str",
                                              "Ljava/lang/String;", p),
                    "a string write that cannot update reports 0");
        m.clear();
        ExternalInterface.jfvTrans_abort(session, m, trans);
        long check2 = ExternalInterface.jfvTrans(session, m);
        ExternalInterface.jfvTrans_begin(session, m, check2, READ, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, READ, false);
        check.that(java.util.Arrays.equals(new long[] {1, 2, 3}, MapProbe.getVArray(session, m, kept, "vi32", 4)),
                   "the stored array is unchanged");
        Kinds r = new Kinds();
        read("Embedded_VString_String", "vstring", kept, r, "str");
        check.that("kept".equals(r.str), "the stored string is unchanged: " + r.str);
        ExternalInterface.jfvTrans_abort(session, m, check2);
        ExternalInterface.jfvTrans_free(session, m, check2);
        ExternalInterface.jfvTrans_free(session, m, trans);
        m.clear();
    }

    public static void main(String[] args) throws Exception {
        Federation fed = Federation.make(args[0], "kinds");
        session = Federation.session(false);
        near = fed.container;
        p = new Persistor();
        long trans = ExternalInterface.jfvTrans(session, m);
        ExternalInterface.jfvTrans_begin(session, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(session, m);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, UPDATE, false);
        check.that(m.errors().isEmpty(), "the federation opened" + Federation.describe(m));

        basics();
        strings();
        sqlValues();
        builtInValues();
        references();
        arrays();
        arraysOfReferences();

        long kept = newKinds();
        MapProbe.setVArray(session, m, kept, "vi32", 4, new long[] {1, 2, 3});
        Kinds text = new Kinds();
        text.str = "kept";
        write("Embedded_VString_String", "vstring", kept, text, "str");
        ExternalInterface.jfvTrans_commit(session, m, trans);
        check.that(m.errors().isEmpty(), "committed" + Federation.describe(m));
        // In a new transaction, arrays of an object open for read only are
        // written (the owner opened for update on the way), same count and not.
        ExternalInterface.jfvTrans_begin(session, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, UPDATE, false);
        long readOpened = newKinds();
        MapProbe.setVArray(session, m, readOpened, "vi32", 4, new long[] {1, 2, 3});
        write("Embedded_VString_String", "vstring", readOpened, text, "str");
        ExternalInterface.jfvTrans_commit(session, m, trans);
        ExternalInterface.jfvTrans_begin(session, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, UPDATE, false);
        Kinds same = new Kinds();
        same.ai = new int[] {9, 8, 7};
        same.str = "abcd";
        check.equal(1, MapProbe.writeReadOnly(session, m, "VArrayBasic_int32_int", "vi32", readOpened, same, "ai",
                                              "[I", p), "same count over an object open for read");
        check.equal(1, MapProbe.writeReadOnly(session, m, "Embedded_VString_String", "vstring", readOpened, same,
                                              "str", "Ljava/lang/String;", p), "same length over an object open for read");
        ExternalInterface.jfvTrans_commit(session, m, trans);
        ExternalInterface.jfvTrans_begin(session, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, UPDATE, false);
        check.that(java.util.Arrays.equals(new long[] {9, 8, 7}, MapProbe.getVArray(session, m, readOpened, "vi32", 4)),
                   "the same-count array is committed: "
                   + java.util.Arrays.toString(MapProbe.getVArray(session, m, readOpened, "vi32", 4)));
        Kinds back = new Kinds();
        read("Embedded_VString_String", "vstring", readOpened, back, "str");
        check.that("abcd".equals(back.str), "the same-length string is committed: " + back.str);
        ExternalInterface.jfvTrans_commit(session, m, trans);
        check.that(m.errors().isEmpty(), "committed" + Federation.describe(m));
        readOnly(fed, fd, kept);

        ExternalInterface.jfvFDObj_free(session, m, fd);
        ExternalInterface.jfvTrans_free(session, m, trans);
        fed.remove(session);
        check.finish();
    }
}
