package com.ferv.db.app;

import com.ferv.db.iapp.PToManyRelationshipManager;
import com.ferv.db.iapp.PToOneRelationshipManager;

/**
 * The manager the native half has a relationship field create: whether the
 * relationship is bidirectional, its inline mode and the address of the
 * native relationship map, which every relationship operation hands back.
 */
final class RelationshipManager implements PToOneRelationshipManager, PToManyRelationshipManager {
    final boolean bidirectional;
    final byte inlineMode;
    final long relationshipMap;

    RelationshipManager(boolean bidirectional, byte inlineMode, long relationshipMap) {
        this.bidirectional = bidirectional;
        this.inlineMode = inlineMode;
        this.relationshipMap = relationshipMap;
    }
}
