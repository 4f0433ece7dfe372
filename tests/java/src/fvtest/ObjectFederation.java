package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;

/**
 * The federation of the programs that keep Java objects
 * (fvj_make_object_federation): the Java binding's classes and the test
 * classes JItem, JSpecial and JLinked, in a directory of the program's own.
 * Also a session with an update transaction and the federation open.
 */
public final class ObjectFederation {
    static final int READ = 1, UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;

    public final Federation fed;
    public final Map<String, Long> classes;

    private ObjectFederation(Federation fed, Map<String, Long> classes) {
        this.fed = fed;
        this.classes = classes;
    }

    /** Makes the federation in a new temporary directory. */
    public static ObjectFederation make(String fixture) throws Exception {
        return in(Files.createTempDirectory("fvjava"), fixture);
    }

    /** Makes the federation in a new temporary directory, the fixture given an option. */
    public static ObjectFederation make(String fixture, String option) throws Exception {
        return in(Files.createTempDirectory("fvjava"), fixture, option);
    }

    /** Makes the federation in dir. */
    public static ObjectFederation in(Path dir, String fixture) throws Exception {
        return in(dir, fixture, null);
    }

    /** Makes the federation in dir, the fixture given the option unless it is null. */
    public static ObjectFederation in(Path dir, String fixture, String option) throws Exception {
        ProcessBuilder b = option == null ? new ProcessBuilder(fixture, dir.toString())
                                          : new ProcessBuilder(fixture, dir.toString(), option);
        Process p = b.redirectErrorStream(true).start();
        Map<String, Long> classes = new HashMap<>();
        long container = -1, greeter = -1;
        StringBuilder all = new StringBuilder();
        try (BufferedReader r = new BufferedReader(
                 new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null;) {
                all.append(line).append('\n');
                String[] w = line.split(" ");
                if (w[0].equals("class")) classes.put(w[1], Long.parseLong(w[2]));
                if (w[0].equals("container")) container = id(w);
                if (w[0].equals("greeter")) greeter = id(w);
            }
        }
        if (p.waitFor() != 0 || classes.size() < 4)
            throw new IllegalStateException("the federation was not made:\n" + all);
        return new ObjectFederation(Federation.existing(dir, container, greeter), classes);
    }

    private static long id(String[] w) {
        return Federation.id(Long.parseLong(w[1]), Long.parseLong(w[2]), Long.parseLong(w[3]),
                             Long.parseLong(w[4]));
    }

    public long type(String name) {
        return classes.get(name);
    }

    /** A session's transaction with the federation open in a mode. */
    public static final class Open {
        public final int session;
        public final ErrorManager m;
        public final long trans;
        public final long fd;

        Open(int session, ErrorManager m, long trans, long fd) {
            this.session = session;
            this.m = m;
            this.trans = trans;
            this.fd = fd;
        }

        public void commit() {
            ExternalInterface.jfvTrans_commit(session, m, trans);
        }

        public void abort() {
            ExternalInterface.jfvTrans_abort(session, m, trans);
        }

        /** Commits, then frees the handles. */
        public void close() {
            if (ExternalInterface.jfvTrans_isActive(session, m, trans)) commit();
            ExternalInterface.jfvFDObj_free(session, m, fd);
            ExternalInterface.jfvTrans_free(session, m, trans);
        }
    }

    /** Begins a transaction in the session and opens the federation in the mode. */
    public Open open(int session, int mode) {
        ErrorManager m = new ErrorManager();
        long trans = ExternalInterface.jfvTrans(session, m);
        ExternalInterface.jfvTrans_begin(session, m, trans, mode, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(session, m);
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, mode, false);
        return new Open(session, m, trans, fd);
    }
}
