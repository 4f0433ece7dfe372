package fvtest;

/** Counts the checks of one test program and prints the closing line. */
public final class Check {
    private int passed;
    private int failed;

    /** Records one check; a failed one is named on standard error. */
    public void that(boolean condition, String what) {
        if (condition) {
            passed++;
        } else {
            failed++;
            System.err.println("FAILED: " + what);
        }
    }

    public void equal(long expected, long actual, String what) {
        that(expected == actual, what + ": expected " + expected + ", got " + actual);
    }

    /** Prints "N passed, N failed" and ends the program, 1 when a check failed. */
    public void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
