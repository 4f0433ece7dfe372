package fvtest;

import com.ferv.pm.Binding;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

/**
 * The federation of a test program: made by fvj_make_federation in a
 * directory of the program's own, removed by {@link #remove}. Also the
 * start-up of the binding and a session that works on it.
 */
public final class Federation {
    public final Path dir;
    public final String boot;
    /** The container "maps" of database "people", as the natives pass identifiers. */
    public final long container;
    /** The object named "greeter" in the federation's scope. */
    public final long greeter;

    private Federation(Path dir, String boot, long container, long greeter) {
        this.dir = dir;
        this.boot = boot;
        this.container = container;
        this.greeter = greeter;
    }

    /** An identifier as the natives pass it: database, container, page and slot, 16 bits each. */
    public static long id(long db, long oc, long page, long slot) {
        return db | oc << 16 | page << 32 | slot << 48;
    }

    /** Makes the federation in a new temporary directory with the fixture program. */
    public static Federation make(String fixture) throws IOException, InterruptedException {
        Path dir = Files.createTempDirectory("fvjava");
        return in(dir, fixture);
    }

    /** Makes the federation in a new temporary directory, the fixture given an option. */
    public static Federation make(String fixture, String option) throws IOException, InterruptedException {
        Path dir = Files.createTempDirectory("fvjava");
        return in(dir, fixture, option);
    }

    /** Makes the federation in dir. */
    public static Federation in(Path dir, String fixture) throws IOException, InterruptedException {
        return in(dir, fixture, null);
    }

    /** Makes the federation in dir, the fixture given the option unless it is null. */
    public static Federation in(Path dir, String fixture, String option)
        throws IOException, InterruptedException {
        ProcessBuilder builder = option == null ? new ProcessBuilder(fixture, dir.toString())
                                                : new ProcessBuilder(fixture, dir.toString(), option);
        Process p = builder.redirectErrorStream(true).start();
        String boot = null;
        long container = -1, greeter = -1;
        StringBuilder all = new StringBuilder();
        try (BufferedReader r = new BufferedReader(
                 new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null;) {
                all.append(line).append('\n');
                String[] w = line.split(" ");
                if (w[0].equals("boot")) boot = w[1];
                if (w[0].equals("container"))
                    container = id(Long.parseLong(w[1]), Long.parseLong(w[2]), Long.parseLong(w[3]),
                                   Long.parseLong(w[4]));
                if (w[0].equals("greeter"))
                    greeter = id(Long.parseLong(w[1]), Long.parseLong(w[2]), Long.parseLong(w[3]),
                                  Long.parseLong(w[4]));
            }
        }
        if (p.waitFor() != 0 || boot == null)
            throw new IllegalStateException("the federation was not made:\n" + all);
        return new Federation(dir, boot, container, greeter);
    }

    /** The federation as found in dir (made there before). */
    public static Federation existing(Path dir, long container, long greeter) {
        return new Federation(dir, dir.resolve("java.boot").toString(), container, greeter);
    }

    /** Ends the session, then removes the directory and everything in it. */
    public void remove(int session) throws IOException {
        ExternalInterface.jSessionPersistor_fvTermContext(session, new ErrorManager());
        remove();
    }

    /** Removes the directory and everything in it. */
    public void remove() throws IOException {
        try (Stream<Path> all = Files.walk(dir)) {
            all.sorted(Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
        }
    }

    private static boolean started;

    /** Starts the binding, once. */
    public static void start() {
        if (started) return;
        if (Binding.jfvInitAllThreads(64, 200, 2000, false) != 1 || !Binding.jInitBinding())
            throw new IllegalStateException("the binding did not start");
        started = true;
    }

    /** Starts the binding; a new session, locking off unless asked for. */
    public static int session(boolean locking) {
        start();
        int session = ExternalInterface.jSessionPersistor_fvInitContext(200, 2000);
        if (!locking) ExternalInterface.jSessionPersistor_fvNoLock(session, new ErrorManager());
        return session;
    }

    /** The errors a manager received, one a line, for a failed check's text. */
    public static String describe(ErrorManager m) {
        StringBuilder b = new StringBuilder();
        for (ErrorManager.KernelError e : m.errors())
            b.append("\n  ").append(e.level).append(' ').append(e.number).append(": ").append(e.text);
        return b.toString();
    }
}
