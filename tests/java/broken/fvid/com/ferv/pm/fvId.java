package com.ferv.pm;

/** An identifier class without its typeN field, ahead of the binding's on the class path. */
public class fvId {
    public int DB;
    public int OC;
    public int page;
    public int slot;
}
