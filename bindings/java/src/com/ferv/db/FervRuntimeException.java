package com.ferv.db;

/** A failure the binding detected itself, thrown by the native half. */
public class FervRuntimeException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public FervRuntimeException(String message) {
        super(message);
    }
}
