package fvbench;

import com.ferv.pm.Binding;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Comparator;
import java.util.stream.Stream;

/**
 * 100,000 Java objects of eight fields stored in one transaction and read
 * back one by one by identifier: through the binding (a class map per
 * class, an object persistor), and as rows through SQLite's JDBC driver
 * (WAL, synchronous FULL; one transaction of prepared inserts, then a
 * prepared select by rowid per row), in directories of the same temporary
 * directory. Prints the times, the rates and the ratios.
 *   JavaObjectsBench FIXTURE [COUNT] [ignored...]
 */
public final class JavaObjectsBench {
    /** The Java class of BenchRecord. */
    public static final class Record {
        public int a, b;
        public long c, d;
        public double e;
        public float f;
        public short g, h;

        static Record of(int i) {
            Record r = new Record();
            r.a = i;
            r.b = -i;
            r.c = 3L * i;
            r.d = (long) i << 20;
            r.e = i * 0.5;
            r.f = i * 0.25f;
            r.g = (short) (i % 30000);
            r.h = (short) (i % 256);
            return r;
        }

        boolean same(Record o) {
            return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e && f == o.f && g == o.g
                && h == o.h;
        }
    }

    static double seconds(long startNanos) {
        return (System.nanoTime() - startNanos) / 1e9;
    }

    public static void main(String[] args) throws Exception {
        int count = 100_000;
        if (args.length > 1 && args[1].matches("[0-9]+")) count = Integer.parseInt(args[1]);
        Path dir = Files.createTempDirectory("fvjbench");
        try {
            double[] binding = binding(args[0], dir.resolve("binding"), count);
            double[] sqlite = sqlite(dir.resolve("sqlite"), count);
            System.out.printf("Java objects of eight fields, %,d in one transaction, then each read by identifier%n", count);
            System.out.printf("  %-22s %10s %14s %10s %14s%n", "", "store s", "objects/s", "read s", "objects/s");
            System.out.printf("  %-22s %10.3f %14.0f %10.3f %14.0f%n", "binding", binding[0],
                              count / binding[0], binding[1], count / binding[1]);
            System.out.printf("  %-22s %10.3f %14.0f %10.3f %14.0f%n", "SQLite JDBC (WAL, FULL)",
                              sqlite[0], count / sqlite[0], sqlite[1], count / sqlite[1]);
            System.out.printf("  binding / SQLite time: store %.2f, read %.2f%n", binding[0] / sqlite[0],
                              binding[1] / sqlite[1]);
        } finally {
            try (Stream<Path> all = Files.walk(dir)) {
                all.sorted(Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
            }
        }
    }

    /** {store seconds, read seconds} through the binding. */
    static double[] binding(String fixture, Path dir, int count) throws Exception {
        Files.createDirectories(dir);
        Process p = new ProcessBuilder(fixture, dir.toString()).redirectErrorStream(true).start();
        String boot = null;
        long container = 0, type = 0;
        try (BufferedReader r = new BufferedReader(
                 new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null;) {
                String[] w = line.split(" ");
                if (w[0].equals("boot")) boot = w[1];
                if (w[0].equals("container"))
                    container = Long.parseLong(w[1]) | Long.parseLong(w[2]) << 16
                                | Long.parseLong(w[3]) << 32 | Long.parseLong(w[4]) << 48;
                if (w[0].equals("class")) type = Long.parseLong(w[2]);
            }
        }
        if (p.waitFor() != 0 || boot == null) throw new IllegalStateException("no federation");
        if (Binding.jfvInitAllThreads(64, 200, 2000, false) != 1 || !Binding.jInitBinding())
            throw new IllegalStateException("the binding did not start");
        int s = ExternalInterface.jSessionPersistor_fvInitContext(2000, 20000);
        ErrorManager m = new ErrorManager();
        ExternalInterface.jSessionPersistor_fvNoLock(s, m);

        long[] ids = new long[count];
        long start = System.nanoTime();
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, 2, -12753, 1);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, boot, 2, false);
        ObjectPersistor writer = new ObjectPersistor(s, m, container);
        writer.register(Record.class, "BenchRecord", type);
        for (int i = 0; i < count; i++) ids[i] = writer.store(Record.of(i));
        ExternalInterface.jfvTrans_commit(s, m, trans);
        double store = seconds(start);
        writer.close();
        ExternalInterface.jfvFDObj_free(s, m, fd);
        if (!m.errors().isEmpty()) throw new IllegalStateException("store: " + m.errors().get(0).text);

        start = System.nanoTime();
        ExternalInterface.jfvTrans_begin(s, m, trans, 1, -12753, 1);
        fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, boot, 1, false);
        ObjectPersistor reader = new ObjectPersistor(s, m, container);
        reader.register(Record.class, "BenchRecord", type);
        int wrong = 0;
        for (int i = 0; i < count; i++) {
            Record r = (Record) reader.fetch(ids[i]);
            if (r == null || !r.same(Record.of(i))) wrong++;
        }
        ExternalInterface.jfvTrans_commit(s, m, trans);
        double read = seconds(start);
        reader.close();
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        ExternalInterface.jSessionPersistor_fvTermContext(s, m);
        if (wrong != 0) throw new IllegalStateException(wrong + " objects read back wrong");
        return new double[] {store, read};
    }

    /** {store seconds, read seconds} through SQLite's JDBC driver. */
    static double[] sqlite(Path dir, int count) throws Exception {
        Files.createDirectories(dir);
        try (Connection c = DriverManager.getConnection("jdbc:sqlite:" + dir.resolve("bench.db"))) {
            try (Statement st = c.createStatement()) {
                st.execute("PRAGMA journal_mode=WAL");
                st.execute("PRAGMA synchronous=FULL");
                st.execute("CREATE TABLE record (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER,"
                           + " d INTEGER, e REAL, f REAL, g INTEGER, h INTEGER)");
            }
            long[] ids = new long[count];
            long start = System.nanoTime();
            c.setAutoCommit(false);
            try (PreparedStatement ins = c.prepareStatement(
                     "INSERT INTO record (a, b, c, d, e, f, g, h) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     Statement.RETURN_GENERATED_KEYS)) {
                for (int i = 0; i < count; i++) {
                    Record r = Record.of(i);
                    ins.setInt(1, r.a);
                    ins.setInt(2, r.b);
                    ins.setLong(3, r.c);
                    ins.setLong(4, r.d);
                    ins.setDouble(5, r.e);
                    ins.setFloat(6, r.f);
                    ins.setShort(7, r.g);
                    ins.setShort(8, r.h);
                    ins.executeUpdate();
                    try (ResultSet k = ins.getGeneratedKeys()) {
                        k.next();
                        ids[i] = k.getLong(1);
                    }
                }
            }
            c.commit();
            double store = seconds(start);

            start = System.nanoTime();
            int wrong = 0;
            try (PreparedStatement sel = c.prepareStatement(
                     "SELECT a, b, c, d, e, f, g, h FROM record WHERE id = ?")) {
                for (int i = 0; i < count; i++) {
                    sel.setLong(1, ids[i]);
                    try (ResultSet rs = sel.executeQuery()) {
                        Record r = new Record();
                        if (rs.next()) {
                            r.a = rs.getInt(1);
                            r.b = rs.getInt(2);
                            r.c = rs.getLong(3);
                            r.d = rs.getLong(4);
                            r.e = rs.getDouble(5);
                            r.f = rs.getFloat(6);
                            r.g = rs.getShort(7);
                            r.h = rs.getShort(8);
                        }
                        if (!r.same(Record.of(i))) wrong++;
                    }
                }
            }
            c.commit();
            double read = seconds(start);
            if (wrong != 0) throw new IllegalStateException(wrong + " rows read back wrong");
            return new double[] {store, read};
        }
    }
}
