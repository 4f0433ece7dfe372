package com.ferv.db.app;

import com.ferv.db.iapp.PToManyRelationshipManager;
import com.ferv.db.iapp.Persistent;

/** A to-many relationship field of a persistent Java object. */
public class ToManyRelationship {
    /** Set by cpp_createManager when the owner's class map is populated. */
    public PToManyRelationshipManager toManyManager;
    private final Persistent owner;
    private final String fieldName;

    /** A field whose manager is made at once. */
    public ToManyRelationship(boolean bidirectional, byte inlineMode, long relationshipMap,
                                 Persistent owner) {
        this(owner, null);
        cpp_createManager(bidirectional, inlineMode, relationshipMap);
    }

    /** The field of that name of owner, without a manager yet. */
    public ToManyRelationship(Persistent owner, String fieldName) {
        this.owner = owner;
        this.fieldName = fieldName;
    }

    public void cpp_createManager(boolean bidirectional, byte inlineMode, long relationshipMap) {
        toManyManager = new RelationshipManager(bidirectional, inlineMode, relationshipMap, true);
    }

    public Persistent getOwner() {
        return owner;
    }

    public String getFieldName() {
        return fieldName;
    }
}
