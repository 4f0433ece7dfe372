package com.ferv.db;

/** A Java object's type number differs from that of the persistent object read into it. */
public class JavaTypeNMismatchException extends FervRuntimeException {
    private static final long serialVersionUID = 1L;

    public JavaTypeNMismatchException(String message) {
        super(message);
    }
}
