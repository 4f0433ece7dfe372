package com.ferv.db.iapp;

/** Carries out the operations of a to-one relationship field. */
public interface PToOneRelationshipManager {}
