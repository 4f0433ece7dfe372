package com.ferv.pm.tmi;

/** A schema member descriptor; the native half keeps its descriptor in externalHandle and the member's name in memberNamePtr. */
public class FtiMethodDesc extends FtiMemberDesc {
    public long externalHandle;
    public long memberNamePtr;
}
