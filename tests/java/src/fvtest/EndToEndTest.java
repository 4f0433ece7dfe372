package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.NonSessionConnection;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A name map through three virtual machines in turn: the first makes a
 * map of 1,000 names and commits; the second finds each name, iterates
 * 1,000 elements, removes 10 and commits; the third iterates 990. Run
 * without locking, or with the in-process lock server that each machine
 * starts (jfvStartInternalLS).
 *   EndToEndTest FIXTURE nolock|ls           (the driver)
 *   EndToEndTest step DIR CONTAINER GREETER nolock|ls make|find|count [MAP]
 */
public final class EndToEndTest {
    static final int NO_OPEN = 0, READ = 1, UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;
    static final int NAMES = 1000, REMOVED = 10;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("step")) {
            step(args);
            return;
        }
        Check check = new Check();
        String mode = args[1];
        Federation fed = Federation.make(args[0]);
        String map = null;
        for (String what : new String[] {"make", "find", "count"}) {
            List<String> command = new ArrayList<>(List.of(
                ProcessHandle.current().info().command().orElse("java"), "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), EndToEndTest.class.getName(), "step",
                fed.dir.toString(), Long.toString(fed.container), Long.toString(fed.greeter), mode,
                what));
            if (map != null) command.add(map);
            Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
            StringBuilder out = new StringBuilder();
            try (BufferedReader r = new BufferedReader(
                     new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = r.readLine()) != null;) {
                    System.out.println("  [" + what + "] " + line);
                    out.append(line).append('\n');
                    if (line.startsWith("map ")) map = line.substring(4);
                }
            }
            int status = p.waitFor();
            check.equal(0, status, what + " exits with 0");
            check.that(out.indexOf("WARNING") < 0 && out.indexOf("FATAL ERROR") < 0,
                       what + ": no JNI warning");
            // Stopping the lock server after the session ended finds no
            // session of its own: it must not reach the kernel without one.
            check.that(out.indexOf("Fatal Error") < 0, what + ": no fatal error");
            check.that(out.indexOf(" 0 failed") >= 0, what + ": its checks passed");
            if (status != 0) break;
        }
        fed.remove();
        check.finish();
    }

    static void step(String[] args) throws Exception {
        Check check = new Check();
        Path dir = Path.of(args[1]);
        Federation fed = Federation.existing(dir, Long.parseLong(args[2]), Long.parseLong(args[3]));
        boolean locking = args[4].equals("ls");
        String what = args[5];
        Federation.start();
        if (locking) {
            check.that(LockServerPlace.spoolIn(dir.toString() + "/"), "the lock server's place");
            check.that(NonSessionConnection.jfvStartInternalLS(), "the in-process lock server started");
        }
        int s = Federation.session(locking);
        ErrorManager m = new ErrorManager();
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, what.equals("count") ? READ : UPDATE,
                                         KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, what.equals("count") ? READ : UPDATE, false);
        if (locking)
            check.that(!ExternalInterface.jfvFDObj_lockServerName(s, m, fd).isEmpty(), "a lock-server host");

        long map;
        if (what.equals("make")) {
            map = ExternalInterface.jfvMap_cont(s, m, fed.container, 0, 0, 0);
            int added = 0;
            for (int i = 0; i < NAMES; i++)
                added += ExternalInterface.jfvMap_add(s, m, map, "name " + i, fed.greeter);
            check.equal(NAMES, added, "names added");
            System.out.println("map " + map);
        } else {
            map = Long.parseLong(args[6]);
        }
        if (what.equals("find")) {
            int found = 0;
            for (int i = 0; i < NAMES; i++)
                if (ExternalInterface.jfvMap_lookup(s, m, map, "name " + i, NO_OPEN) == fed.greeter) found++;
            check.equal(NAMES, found, "names found");
            check.equal(NAMES, iterate(s, m, map), "elements iterated");
            for (int i = 0; i < REMOVED; i++)
                check.equal(1, ExternalInterface.jfvMap_remove(s, m, map, "name " + (i * 97)), "remove");
        }
        if (what.equals("count")) {
            check.equal(NAMES - REMOVED, iterate(s, m, map), "elements iterated after the removal");
            check.equal(NAMES - REMOVED, ExternalInterface.jfvMap_nElement(s, m, map), "nElement");
            check.equal(-1, ExternalInterface.jfvMap_lookup(s, m, map, "name 97", NO_OPEN), "a removed name");
        }
        ExternalInterface.jfvTrans_commit(s, m, trans);
        check.that(m.errors().isEmpty(), "no kernel error" + Federation.describe(m));
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        ExternalInterface.jSessionPersistor_fvTermContext(s, m);
        if (locking) check.that(NonSessionConnection.jfvStopInternalLS(5, true), "the lock server stopped");
        check.finish();
    }

    static int iterate(int s, ErrorManager m, long map) {
        long itr = ExternalInterface.jfvMap_itr(s, m, map);
        int n = 0;
        while (ExternalInterface.jfvMap_itrNext(s, m, itr)) {
            if (ExternalInterface.jfvMap_itrName(s, m, itr).startsWith("name ")) n++;
        }
        ExternalInterface.jfvMap_itrClose(s, m, itr);
        return n;
    }
}
