package com.ferv.db.app;

import com.ferv.db.iapp.PToOneRelationshipManager;
import com.ferv.db.iapp.Persistent;

/** A to-one relationship field of a persistent Java object. */
public class ToOneRelationship {
    /** Set by cpp_createManager when the owner's class map is populated. */
    public PToOneRelationshipManager toOneManager;
    private final Persistent owner;
    private final String fieldName;

    /** A field whose manager is made at once. */
    public ToOneRelationship(boolean bidirectional, byte inlineMode, long relationshipMap,
                                 Persistent owner) {
        this(owner, null);
        cpp_createManager(bidirectional, inlineMode, relationshipMap);
    }

    /** The field of that name of owner, without a manager yet. */
    public ToOneRelationship(Persistent owner, String fieldName) {
        this.owner = owner;
        this.fieldName = fieldName;
    }

    public void cpp_createManager(boolean bidirectional, byte inlineMode, long relationshipMap) {
        toOneManager = new RelationshipManager(bidirectional, inlineMode, relationshipMap, false);
    }

    public Persistent getOwner() {
        return owner;
    }

    public String getFieldName() {
        return fieldName;
    }
}
