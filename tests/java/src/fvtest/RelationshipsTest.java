package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.db.iapp.PToManyRelationshipManager;
import com.ferv.db.iapp.PToOneRelationshipManager;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;
import java.util.function.Supplier;

/**
 * Relationships through their managers, over every end of RSource
 * (fvj_rel_classes.h): the ends in the association array (bidirectional
 * one/one, many/one, one/many, many/many, unidirectional to-one and
 * to-many) and the inline ends with short and full identifiers. For each:
 * set or add, get, exist (with target 0 meaning any), remove, clear and
 * iterate, with and without a predicate; the inverse end is checked where
 * there is one. Then the refusals: an end whose inverse is to-one and
 * taken, a map of another storage kind given to the inline natives, and a
 * null source.
 *   RelationshipsTest FIXTURE
 */
public final class RelationshipsTest {
    static final String ONE_TAKEN = "cardinality 1";

    static int s;
    static ErrorManager m;
    static ObjectPersistor p;
    static final Check check = new Check();

    static List<Long> walk(long itr) {
        List<Long> ids = new ArrayList<>();
        if (itr == -1) return null;
        while (ExternalInterface.jItrNextObj(s, m, itr)) ids.add(ExternalInterface.jItrId(s, m, itr));
        ExternalInterface.jItrCloseObjItr(s, m, itr);
        return ids;
    }

    static TreeSet<Long> set(Long... ids) {
        return new TreeSet<>(Arrays.asList(ids));
    }

    static TreeSet<Long> set(List<Long> ids) {
        return ids == null ? null : new TreeSet<>(ids);
    }

    static RSource source(int label) {
        RSource r = new RSource();
        r.label = label;
        p.store(r);
        p.populateRelationships(r);
        return r;
    }

    static RTarget target(int tag) {
        RTarget t = new RTarget(tag);
        p.store(t);
        p.populateRelationships(t);
        return t;
    }

    static PToOneRelationshipManager one(Object owner, String field) throws Exception {
        return ((ToOneRelationship) owner.getClass().getField(field).get(owner)).toOneManager;
    }

    static PToManyRelationshipManager many(Object owner, String field) throws Exception {
        return ((ToManyRelationship) owner.getClass().getField(field).get(owner)).toManyManager;
    }

    static String errors() {
        return Federation.describe(m);
    }

    static boolean reported(String text) {
        for (ErrorManager.KernelError e : m.errors())
            if (e.text.contains(text)) return true;
        return false;
    }

    // The inverse end of a bidirectional end: to-one or to-many, and its
    // name in RTarget; null for unidirectional ends.
    static final class Inverse {
        final String field;
        final boolean toMany;

        Inverse(String field, boolean toMany) {
            this.field = field;
            this.toMany = toMany;
        }
    }

    // Whether the target's inverse end holds the source.
    static boolean inverseHolds(RTarget t, Inverse inv, long source) throws Exception {
        if (inv.toMany) {
            TreeSet<Long> back = set(walk(many(t, inv.field).iterator(s, m, p.idOf(t))));
            return back != null && back.contains(source);
        }
        return one(t, inv.field).get(s, m, p.idOf(t)) == source;
    }

    static void toOneEnd(String field, Inverse inv) throws Exception {
        RSource r = source(1);
        RTarget a = target(1), b = target(2);
        long src = p.idOf(r), ta = p.idOf(a), tb = p.idOf(b);
        PToOneRelationshipManager e = one(r, field);
        String at = field + ": ";
        check.equal(-1, e.get(s, m, src), at + "get of an unset end");
        check.that(!e.exists(s, m, src, 0), at + "nothing linked");
        e.set(s, m, src, ta);
        check.equal(ta, e.get(s, m, src), at + "get after set" + errors());
        check.that(e.exists(s, m, src, ta), at + "exists the target");
        check.that(e.exists(s, m, src, 0), at + "target 0 tests for any");
        check.that(!e.exists(s, m, src, tb), at + "not another object");
        if (inv != null) check.that(inverseHolds(a, inv, src), at + "the inverse holds the source");
        e.clear(s, m, src);
        check.equal(-1, e.get(s, m, src), at + "get after clear");
        check.that(!e.exists(s, m, src, 0), at + "nothing linked after clear");
        if (inv != null) check.that(!inverseHolds(a, inv, src), at + "the inverse is cleared");
        // Set again after a clear: the end is free.
        e.set(s, m, src, tb);
        check.equal(tb, e.get(s, m, src), at + "set after clear");
        check.that(m.errors().isEmpty(), at + "no kernel error" + errors());
        m.clear();
    }

    static void toManyEnd(String field, Inverse inv) throws Exception {
        RSource r = source(2);
        RTarget a = target(1), b = target(2), c = target(3);
        long src = p.idOf(r), ta = p.idOf(a), tb = p.idOf(b), tc = p.idOf(c);
        PToManyRelationshipManager e = many(r, field);
        String at = field + ": ";
        check.that(set(walk(e.iterator(s, m, src))).isEmpty(), at + "an empty end iterates nothing");
        check.that(!e.exists(s, m, src, 0), at + "nothing linked");
        e.add(s, m, src, ta);
        e.add(s, m, src, tb);
        e.add(s, m, src, tc);
        check.that(set(ta, tb, tc).equals(set(walk(e.iterator(s, m, src)))),
                   at + "iterates the three added" + errors());
        check.that(e.exists(s, m, src, tb) && e.exists(s, m, src, 0), at + "exists");
        // Only the targets with tag 2 or more.
        check.that(set(tb, tc).equals(set(walk(e.iterator(s, m, src, 0, "tag >= 2")))),
                   at + "a predicate selects by the other end's class" + errors());
        m.clear();
        check.equal(-1, e.iterator(s, m, src, 0, "tag == =="), at + "a predicate that does not parse");
        m.clear();
        if (inv != null) check.that(inverseHolds(b, inv, src), at + "the inverse holds the source");
        e.remove(s, m, src, tb);
        check.that(set(ta, tc).equals(set(walk(e.iterator(s, m, src)))), at + "remove one");
        check.that(!e.exists(s, m, src, tb), at + "the removed is not linked");
        if (inv != null) check.that(!inverseHolds(b, inv, src), at + "its inverse is removed");
        e.clear(s, m, src);
        check.that(set(walk(e.iterator(s, m, src))).isEmpty(), at + "clear");
        check.that(!e.exists(s, m, src, 0), at + "nothing linked after clear");
        if (inv != null) check.that(!inverseHolds(a, inv, src), at + "the inverses are cleared");
        check.that(m.errors().isEmpty(), at + "no kernel error" + errors());
        m.clear();
    }

    // An end whose inverse end is to-one refuses a target linked through
    // another source; an inverse to-many end takes it.
    static void secondSource(String field, boolean toMany, boolean refused) throws Exception {
        RSource r1 = source(3), r2 = source(4);
        RTarget t = target(1);
        long s1 = p.idOf(r1), s2 = p.idOf(r2), tt = p.idOf(t);
        if (toMany) {
            many(r1, field).add(s, m, s1, tt);
            many(r2, field).add(s, m, s2, tt);
        } else {
            one(r1, field).set(s, m, s1, tt);
            one(r2, field).set(s, m, s2, tt);
        }
        String at = field + " from a second source: ";
        check.that(reported(ONE_TAKEN) == refused,
                   at + (refused ? "refused" : "taken") + errors());
        boolean linked = toMany ? many(r2, field).exists(s, m, s2, tt)
                                : one(r2, field).exists(s, m, s2, tt);
        check.that(linked != refused, at + "the second link " + (refused ? "absent" : "present"));
        check.that(toMany ? many(r1, field).exists(s, m, s1, tt) : one(r1, field).exists(s, m, s1, tt),
                   at + "the first link stays");
        m.clear();
    }

    static void throwsNullSource(String what, Runnable call) {
        try {
            call.run();
            check.that(false, what + " with a null source did not throw");
        } catch (FervRuntimeException e) {
            check.that("null source object".equals(e.getMessage()), what + ": " + e.getMessage());
        }
    }

    static <T> void returnsWithNullSource(String what, Supplier<T> call) {
        try {
            T got = call.get();
            check.that(false, what + " with a null source returned " + got);
        } catch (FervRuntimeException e) {
            check.that("null source object".equals(e.getMessage()), what + ": " + e.getMessage());
        }
    }

    public static void main(String[] args) throws Exception {
        ObjectFederation of = ObjectFederation.make(args[0], "relationships");
        s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        m = o.m;
        p = new ObjectPersistor(s, m, of.fed.greeter);
        long srcMap = p.register(RSource.class, "RSource", of.type("RSource"));
        p.register(RTarget.class, "RTarget", of.type("RTarget"));
        long[] maps = (long[]) ExternalInterface.jSchemaManager_getListOfRelMaps(s, m, srcMap);
        check.that(maps != null && maps.length == 14, "fourteen relationship maps" + errors());

        // Every end, in the association array and inline.
        String[][] toOne = {{"one1", "back1", "one"}, {"one3", "back3", "many"},
                            {"uni5", null, null}, {"s2one", "backS2one", "many"},
                            {"s3one", "backS3one", "many"}, {"u2one", null, null},
                            {"u3one", null, null}};
        for (String[] e : toOne)
            toOneEnd(e[0], e[1] == null ? null : new Inverse(e[1], e[2].equals("many")));
        String[][] toMany = {{"many2", "back2", "one"}, {"many4", "back4", "many"},
                             {"uni6", null, null}, {"s2many", "backS2many", "many"},
                             {"s3many", "backS3many", "many"}, {"u2many", null, null},
                             {"u3many", null, null}};
        for (String[] e : toMany)
            toManyEnd(e[0], e[1] == null ? null : new Inverse(e[1], e[2].equals("many")));

        // The inverse-to-one flag: kinds 1 and 2 refuse a target already
        // linked through their inverse, kinds 3 and 4 do not.
        secondSource("one1", false, true);
        secondSource("many2", true, true);
        secondSource("one3", false, false);
        secondSource("many4", true, false);

        // A map of storage kind 0 given to the inline natives: exist 0, get
        // and iterators -1, edits change nothing and report nothing.
        RSource r = source(5);
        RTarget t = target(7);
        long src = p.idOf(r), tt = p.idOf(t);
        one(r, "one1").set(s, m, src, tt);
        many(r, "many4").add(s, m, src, tt);
        // The maps run from the last member of RSource to the first:
        // one1 is its first association member, many4 its fourth.
        long oneMap = maps[13], manyMap = maps[10];
        check.that(ExternalInterface.jToOneRelationshipManager_getAssoc(s, m, src, oneMap) == tt
                   && set(tt).equals(set(walk(ExternalInterface.jfvRelationshipItr(s, m, src, manyMap)))),
                   "the maps of one1 and many4" + errors());
        check.that(!ExternalInterface.jToOneRelationshipInlineManager_existAssoc(s, m, src, tt, oneMap),
                   "inline to-one exist on storage kind 0");
        check.that(!ExternalInterface.jToManyRelationshipInlineManager_existAssoc(s, m, src, 0, manyMap),
                   "inline to-many exist on storage kind 0");
        check.equal(-1, ExternalInterface.jToOneRelationshipInlineManager_getAssoc(s, m, src, oneMap),
                    "inline get on storage kind 0");
        check.equal(-1, ExternalInterface.jfvRelationshipInlineItr(s, m, src, manyMap),
                    "inline iterator on storage kind 0");
        check.equal(-1, ExternalInterface.jfvRelationshipInlinePredItr(s, m, src, manyMap, 0, "tag == 7"),
                    "inline predicate iterator on storage kind 0");
        ExternalInterface.jToOneRelationshipInlineManager_delAssoc(s, m, src, oneMap);
        ExternalInterface.jToManyRelationshipInlineManager_delAssoc(s, m, src, manyMap);
        ExternalInterface.jToManyRelationshipInlineManager_subUssoc(s, m, src, tt, manyMap);
        check.equal(tt, one(r, "one1").get(s, m, src), "the to-one link is untouched");
        check.that(many(r, "many4").exists(s, m, src, tt), "the to-many link is untouched");
        check.that(m.errors().isEmpty(), "storage kind 0 reports nothing" + errors());

        // A null source: refused before the kernel is called.
        PToOneRelationshipManager o1 = one(r, "one1"), s3 = one(r, "s3one");
        PToManyRelationshipManager m4 = many(r, "many4"), s2 = many(r, "s2many");
        returnsWithNullSource("get", () -> o1.get(s, m, 0));
        returnsWithNullSource("exists", () -> o1.exists(s, m, 0, tt));
        returnsWithNullSource("inline exists", () -> s3.exists(s, m, 0, 0));
        returnsWithNullSource("inline get", () -> s3.get(s, m, 0));
        returnsWithNullSource("iterator", () -> m4.iterator(s, m, 0));
        returnsWithNullSource("predicate iterator", () -> m4.iterator(s, m, 0, 0, "tag == 1"));
        returnsWithNullSource("inline iterator", () -> s2.iterator(s, m, 0));
        throwsNullSource("set", () -> o1.set(s, m, 0, tt));
        throwsNullSource("add", () -> m4.add(s, m, 0, tt));
        throwsNullSource("inline add", () -> s2.add(s, m, 0, tt));
        throwsNullSource("clear", () -> m4.clear(s, m, 0));
        check.that(m.errors().isEmpty(), "a null source reaches no kernel call" + errors());

        // A source that does not exist: get and the iterators -1, exist
        // false, and an edit changes nothing.
        long nowhere = Federation.id(src & 0xFFFF, (src >>> 16) & 0xFFFF, 999, 999);
        check.equal(-1, o1.get(s, m, nowhere), "get from a missing source");
        check.that(!o1.exists(s, m, nowhere, 0) && !s3.exists(s, m, nowhere, 0),
                   "exists from a missing source");
        check.equal(-1, m4.iterator(s, m, nowhere), "iterator from a missing source");
        check.equal(-1, s2.iterator(s, m, nowhere, 0, "tag == 7"),
                    "inline predicate iterator from a missing source");
        o1.set(s, m, nowhere, tt);
        s2.add(s, m, nowhere, tt);
        check.that(set(walk(many(t, "backS2many").iterator(s, m, tt))).isEmpty(),
                   "the target gains no inline source");
        check.equal(src, one(t, "back1").get(s, m, tt), "the target keeps its one source");
        m.clear();
        o.commit();
        p.close();
        o.close();
        check.finish();
    }
}
