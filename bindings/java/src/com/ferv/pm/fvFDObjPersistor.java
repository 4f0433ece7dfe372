package com.ferv.pm;

/** A federated database; the native half keeps its handle in externalHandle. */
public class fvFDObjPersistor {
    public long externalHandle;
}
