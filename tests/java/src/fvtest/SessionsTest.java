package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.diag.JniCacheStats;
import com.ferv.pm.Binding;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.NonSessionConnection;
import com.ferv.pm.fvId;
import java.util.ArrayList;
import java.util.List;

/**
 * Start-up and the session table: versions, the binding's start-up, session
 * indexes (growth past 25, reuse, session 0), checked indexes, the
 * non-session answers, and kernel errors posted to exactly the error
 * manager of the call that raised them, nested and from two threads.
 */
public final class SessionsTest {
    // The error number fvSetOfflineMode signals for a mode it refuses.
    static long refusedModeError = 914;

    private static int numberOf(ErrorManager manager, long number) {
        int n = 0;
        for (ErrorManager.KernelError e : manager.errors())
            if (e.number == number) n++;
        return n;
    }

    private static boolean throwsInvalidSession(Runnable call, int session) {
        try {
            call.run();
        } catch (FervRuntimeException e) {
            return e.getMessage().equals("invalid session " + session);
        }
        return false;
    }

    /** On its first error, makes a call of its own with another manager. */
    static final class NestingManager extends ErrorManager {
        final ErrorManager inner = new ErrorManager();
        final int session;
        boolean nested;

        NestingManager(int session) {
            this.session = session;
        }

        @Override
        public void cpp_registerKernelError(int level, long number, String text) {
            super.cpp_registerKernelError(level, number, text);
            if (!nested) {
                nested = true;
                ExternalInterface.jSessionPersistor_fvSetOfflineMode(session, inner, 2);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        check.equal(6, Binding.getBuildVersion(), "build version");
        check.equal(6, Binding.getInterfaceVersion(), "interface version");
        check.equal(1, Binding.jfvInitAllThreads(64, 200, 2000, false), "fvInit's status");
        check.that(Binding.jInitBinding(), "jInitBinding");
        JniCacheStats.print();

        // Indexes: slot 0 is the initial context; the 26th session needs the
        // table's growth; a terminated slot is reused.
        List<Integer> sessions = new ArrayList<>();
        for (int i = 1; i <= 26; i++)
            sessions.add(ExternalInterface.jSessionPersistor_fvInitContext(50, 200));
        check.equal(1, sessions.get(0), "first session");
        check.equal(25, sessions.get(24), "the 26th session (with slot 0)");
        check.equal(26, sessions.get(25), "the one after it");
        ErrorManager manager = new ErrorManager();
        ExternalInterface.jSessionPersistor_fvTermContext(3, manager);
        check.equal(3, ExternalInterface.jSessionPersistor_fvInitContext(50, 200), "slot 3 reused");
        // Ending session 0 ends nothing.
        ExternalInterface.jSessionPersistor_fvTermContext(0, manager);
        check.equal(27, ExternalInterface.jSessionPersistor_fvInitContext(50, 200), "after session 0");
        check.that(manager.errors().isEmpty(), "no kernel error so far");

        // Bad indexes are refused before the kernel is called.
        ExternalInterface.jSessionPersistor_fvTermContext(5, manager);
        for (int bad : new int[] {-1, 5, 50, 1000}) {
            check.that(throwsInvalidSession(
                           () -> ExternalInterface.jSessionPersistor_fvSetOfflineMode(bad, manager, 2), bad),
                       "session " + bad + " refused");
            check.that(throwsInvalidSession(
                           () -> ExternalInterface.jSessionPersistor_fvTermContext(bad, manager), bad),
                       "ending session " + bad + " refused");
        }
        check.that(manager.errors().isEmpty(), "the refused calls raised no kernel error");

        // A refused offline mode: one error, to the call's manager only.
        ErrorManager first = new ErrorManager();
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(1, first, 2);
        check.equal(1, first.errors().size(), "one error for the refused mode");
        if (!first.errors().isEmpty()) {
            ErrorManager.KernelError e = first.errors().get(0);
            refusedModeError = e.number;
            check.equal(914, e.number, "the refused mode's error number");
            check.equal(2, e.level, "the refused mode's error level");
            check.that(e.text.contains("offline mode"), "the refused mode's text: " + e.text);
        }
        check.that(manager.errors().isEmpty(), "another manager got nothing");

        // Nested: the callback's own call reports to its own manager, then
        // the outer manager gets the errors of its calls again.
        NestingManager outer = new NestingManager(1);
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(1, outer, 2);
        check.equal(1, numberOf(outer, refusedModeError), "outer call's error to the outer manager");
        check.equal(1, numberOf(outer.inner, refusedModeError), "nested call's error to its manager");
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(1, outer, 2);
        check.equal(2, numberOf(outer, refusedModeError), "the outer manager again");
        check.equal(1, numberOf(outer.inner, refusedModeError), "the nested manager not again");

        // Two threads on one session: each manager gets its own calls' errors.
        final int calls = 200;
        ErrorManager[] managers = {new ErrorManager(), new ErrorManager()};
        Thread[] threads = new Thread[2];
        for (int t = 0; t < 2; t++) {
            final ErrorManager mine = managers[t];
            threads[t] = new Thread(() -> {
                for (int i = 0; i < calls; i++)
                    ExternalInterface.jSessionPersistor_fvSetOfflineMode(2, mine, 2);
            });
            threads[t].start();
        }
        for (Thread t : threads) t.join();
        check.equal(calls, managers[0].errors().size(), "first thread's errors");
        check.equal(calls, managers[1].errors().size(), "second thread's errors");

        // With the kernel options set, a call leaves the thread's context
        // alone: session 1's stays current, so the error of a call on
        // session 2 is session 1's (its lasting manager's), not the call's.
        ErrorManager switched = new ErrorManager();
        ErrorManager caller = new ErrorManager();
        ExternalInterface.jSessionPersistor_fvSwitchContext(1, switched);
        NonSessionConnection.jsetKernelOptions(1);
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(2, caller, 2);
        NonSessionConnection.jsetKernelOptions(0);
        check.equal(1, switched.errors().size(), "options 1: the current session's manager");
        check.equal(0, caller.errors().size(), "options 1: not the call's session");
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(2, caller, 2);
        check.equal(1, caller.errors().size(), "options 0: the call's session");
        check.equal(1, switched.errors().size(), "options 0: not the other session");

        // With no manager bound, an error goes to standard error (the
        // runner looks for its line).
        ExternalInterface.jErrorManager_setToZero(2);
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(2, null, 2);

        // A second start-up keeps the table and its sessions.
        check.equal(1, Binding.jfvInitAllThreads(64, 200, 2000, false), "second fvInit's status");
        check.equal(5, ExternalInterface.jSessionPersistor_fvInitContext(50, 200),
                    "the lowest free slot after a second start-up");
        ErrorManager still = new ErrorManager();
        ExternalInterface.jSessionPersistor_fvSetOfflineMode(26, still, 2);
        check.equal(1, still.errors().size(), "session 26 kept");

        // Non-session answers.
        String boot = System.getenv("FV_FD_BOOT");
        check.that(NonSessionConnection.jgetFV_FD_BOOT().equals(boot == null ? "" : boot),
                   "FV_FD_BOOT as the environment has it");
        try {
            NonSessionConnection.jexists(null);
            check.that(false, "a null boot file is refused");
        } catch (FervRuntimeException e) {
            check.that(e.getMessage().equals("null boot file"), "null boot file: " + e.getMessage());
        }

        // An identifier of container 0 naming no database or partition.
        fvId nothing = new fvId(4321, 0, 0, 0, 77);
        ErrorManager quiet = new ErrorManager();
        check.that(!ExternalInterface.jSessionPersistor_fillOidTypeN(1, quiet, nothing),
                   "nothing found for #4321-0-0-0");
        check.equal(77, nothing.typeN, "typeN unchanged");
        check.that(ExternalInterface.jHasSessionPersistor_fvIsKindOf(1, quiet, 1001, 1001),
                   "fvObj is an fvObj");
        check.that(!ExternalInterface.jHasSessionPersistor_fvIsKindOf(1, quiet, 1001, 9123),
                   "fvObj is no fvjString");
        check.finish();
    }
}
