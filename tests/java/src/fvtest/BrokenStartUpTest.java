package fvtest;

import com.ferv.pm.Binding;

/**
 * Start-up against a Java half that lacks what the native half looks up
 * (args: what is missing, the error the look-up leaves pending): the
 * binding's start-up refuses, and the virtual machine raises that error
 * when it returns. The two lines the native half prints are checked by the
 * test's runner.
 */
public final class BrokenStartUpTest {
    public static void main(String[] args) {
        Check check = new Check();
        check.equal(1, Binding.jfvInitAllThreads(64, 200, 2000, false), "fvInit's status");
        try {
            boolean started = Binding.jInitBinding();
            check.that(false, "start-up without " + args[0] + " answered " + started);
        } catch (Throwable pending) {
            check.that(pending.getClass().getName().equals(args[1]),
                       "the look-up's error: " + pending);
            check.that(pending.getMessage() != null && pending.getMessage().contains(
                           args[0].substring(args[0].lastIndexOf('/') + 1)),
                       "the error names " + args[0] + ": " + pending.getMessage());
        }
        check.finish();
    }
}
