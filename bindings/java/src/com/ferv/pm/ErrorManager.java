package com.ferv.pm;

import java.util.ArrayList;
import java.util.List;

/** Receives the kernel errors raised during the native calls it is passed to. */
public class ErrorManager {
    /** One kernel error: its level (0 message to 4 fatal), number and text. */
    public static final class KernelError {
        public final int level;
        public final long number;
        public final String text;

        KernelError(int level, long number, String text) {
            this.level = level;
            this.number = number;
            this.text = text;
        }
    }

    private final List<KernelError> errors = new ArrayList<>();

    public void cpp_registerKernelError(int level, long number, String text) {
        synchronized (errors) {
            errors.add(new KernelError(level, number, text));
        }
    }

    /** A copy of the errors received so far, in order. */
    public List<KernelError> errors() {
        synchronized (errors) {
            return new ArrayList<>(errors);
        }
    }

    public void clear() {
        synchronized (errors) {
            errors.clear();
        }
    }
}
