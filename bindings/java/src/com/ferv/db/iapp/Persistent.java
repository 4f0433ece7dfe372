package com.ferv.db.iapp;

/** An object that can be kept in a federated database. */
public interface Persistent {}
