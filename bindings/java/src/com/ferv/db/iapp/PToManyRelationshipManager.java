package com.ferv.db.iapp;

/** Carries out the operations of a to-many relationship field. */
public interface PToManyRelationshipManager {}
