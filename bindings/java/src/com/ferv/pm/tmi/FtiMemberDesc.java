package com.ferv.pm.tmi;

/** A member of a persistent class as the schema describes it. */
public class FtiMemberDesc {
    public int pointer;
    public int offset;
}
