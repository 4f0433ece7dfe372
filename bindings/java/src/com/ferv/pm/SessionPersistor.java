package com.ferv.pm;

/** A session of the binding: its index in the native session table. */
public class SessionPersistor {
    protected int session;

    public int getSession() {
        return session;
    }
}
