package com.ferv.pm;

/** A transaction; the native half keeps its kernel transaction in externalHandle. */
public class TransactionPersistor {
    public long externalHandle;
}
