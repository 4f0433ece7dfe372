package com.ferv.db.app;

import com.ferv.db.iapp.PToManyRelationshipManager;
import com.ferv.db.iapp.PToOneRelationshipManager;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;

/**
 * The manager the native half has a relationship field create: whether the
 * relationship is bidirectional, its inline mode and the address of the
 * native relationship map, which every relationship operation hands back.
 * Ends stored inline (modes 2 and 3) go through the inline natives, the
 * others through those of the association array, bidirectional or not.
 */
final class RelationshipManager implements PToOneRelationshipManager, PToManyRelationshipManager {
    final boolean bidirectional;
    final byte inlineMode;
    final long relationshipMap;
    /** The manager of a to-many field (else a to-one field). */
    final boolean toMany;

    RelationshipManager(boolean bidirectional, byte inlineMode, long relationshipMap,
                        boolean toMany) {
        this.bidirectional = bidirectional;
        this.inlineMode = inlineMode;
        this.relationshipMap = relationshipMap;
        this.toMany = toMany;
    }

    private boolean isInline() {
        return inlineMode == 2 || inlineMode == 3;
    }

    // ---- Both kinds of field.

    @Override
    public boolean exists(int s, ErrorManager m, long source, long target) {
        if (!isInline())
            return ExternalInterface.jRelationshipManager_existAssoc(s, m, source, target,
                                                                      relationshipMap);
        return toMany
            ? ExternalInterface.jToManyRelationshipInlineManager_existAssoc(s, m, source, target,
                                                                             relationshipMap)
            : ExternalInterface.jToOneRelationshipInlineManager_existAssoc(s, m, source, target,
                                                                            relationshipMap);
    }

    @Override
    public void set(int s, ErrorManager m, long source, long target) {
        if (isInline()) {
            if (bidirectional)
                ExternalInterface.jToOneRelationshipInlineManager_setAssoc(s, m, source, target,
                                                                           relationshipMap);
            else
                ExternalInterface.jToOneRelationshipInlineManager_setUssoc(s, m, source, target,
                                                                           relationshipMap);
        } else if (bidirectional) {
            ExternalInterface.jToOneRelationshipManager_setAssoc(s, m, source, target,
                                                                 relationshipMap);
        } else {
            ExternalInterface.jToOneRelationshipManager_setUssoc(s, m, source, target,
                                                                 relationshipMap);
        }
    }

    @Override
    public void clear(int s, ErrorManager m, long source) {
        if (isInline()) {
            if (toMany)
                ExternalInterface.jToManyRelationshipInlineManager_delAssoc(s, m, source,
                                                                            relationshipMap);
            else if (bidirectional)
                ExternalInterface.jToOneRelationshipInlineManager_delAssoc(s, m, source,
                                                                           relationshipMap);
            else
                ExternalInterface.jToOneRelationshipInlineManager_delUssoc(s, m, source,
                                                                           relationshipMap);
        } else if (toMany) {
            if (bidirectional)
                ExternalInterface.jToManyRelationshipManager_delAssoc(s, m, source, relationshipMap);
            else
                ExternalInterface.jToManyRelationshipManager_delUssoc(s, m, source, relationshipMap);
        } else if (bidirectional) {
            ExternalInterface.jToOneRelationshipManager_delAssoc(s, m, source, relationshipMap);
        } else {
            ExternalInterface.jToOneRelationshipManager_delUssoc(s, m, source, relationshipMap);
        }
    }

    // ---- To-one fields.

    @Override
    public long get(int s, ErrorManager m, long source) {
        return isInline()
            ? ExternalInterface.jToOneRelationshipInlineManager_getAssoc(s, m, source,
                                                                          relationshipMap)
            : ExternalInterface.jToOneRelationshipManager_getAssoc(s, m, source, relationshipMap);
    }

    // ---- To-many fields.

    @Override
    public void add(int s, ErrorManager m, long source, long target) {
        if (isInline()) {
            if (bidirectional)
                ExternalInterface.jToManyRelationshipInlineManager_addAssoc(s, m, source, target,
                                                                            relationshipMap);
            else
                ExternalInterface.jToManyRelationshipInlineManager_addUssoc(s, m, source, target,
                                                                            relationshipMap);
        } else if (bidirectional) {
            ExternalInterface.jToManyRelationshipManager_addAssoc(s, m, source, target,
                                                                  relationshipMap);
        } else {
            ExternalInterface.jToManyRelationshipManager_addUssoc(s, m, source, target,
                                                                  relationshipMap);
        }
    }

    @Override
    public void remove(int s, ErrorManager m, long source, long target) {
        if (isInline()) {
            if (bidirectional)
                ExternalInterface.jToManyRelationshipInlineManager_subAssoc(s, m, source, target,
                                                                            relationshipMap);
            else
                ExternalInterface.jToManyRelationshipInlineManager_subUssoc(s, m, source, target,
                                                                            relationshipMap);
        } else if (bidirectional) {
            ExternalInterface.jToManyRelationshipManager_subAssoc(s, m, source, target,
                                                                  relationshipMap);
        } else {
            ExternalInterface.jToManyRelationshipManager_subUssoc(s, m, source, target,
                                                                  relationshipMap);
        }
    }

    @Override
    public long iterator(int s, ErrorManager m, long source) {
        return isInline()
            ? ExternalInterface.jfvRelationshipInlineItr(s, m, source, relationshipMap)
            : ExternalInterface.jfvRelationshipItr(s, m, source, relationshipMap);
    }

    @Override
    public long iterator(int s, ErrorManager m, long source, int accessMode, String predicate) {
        return isInline()
            ? ExternalInterface.jfvRelationshipInlinePredItr(s, m, source, relationshipMap,
                                                             accessMode, predicate)
            : ExternalInterface.jfvRelationshipPredItr(s, m, source, relationshipMap, accessMode,
                                                       predicate);
    }
}
