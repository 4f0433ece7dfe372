package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;

/**
 * Index key descriptions from Java: the database's key-description store
 * made by the first database description and reused by the next (also in
 * a later transaction), key fields and their names, the refusals of
 * addField (the same field twice, a field of another class), an index
 * refused without key fields, and an index created and dropped in a
 * container, a database and the federation.
 *   KeyDescriptionsTest FIXTURE
 */
public final class KeyDescriptionsTest {
    public static void main(String[] args) throws Exception {
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0]);
        int s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        ErrorManager m = o.m;
        long item = of.type("JItem"), linked = of.type("JLinked");
        long db = of.fed.container & 0xFFFF;
        long box = of.fed.container;

        // The first database description makes the store; the next reuses it.
        long unique = ExternalInterface.jfvKeyDescDB(s, m, db, (int) item, true);
        check.that(unique != 0 && unique != -1, "a database description" + Federation.describe(m));
        long store = ExternalInterface.jfvObj_containedIn(s, m, unique);
        check.that("fvDBKeyDescs".equals(ExternalInterface.jfvContObj_name(s, m, store)), "in fvDBKeyDescs");
        check.equal(5, ExternalInterface.jfvContObj_nPage(s, m, store), "5 initial pages");
        check.equal(10, ExternalInterface.jfvContObj_percentGrow(s, m, store), "10 % growth");
        long plain = ExternalInterface.jfvKeyDescDB(s, m, db, (int) item, false);
        check.equal(store, ExternalInterface.jfvObj_containedIn(s, m, plain), "the second one reuses it");
        check.that(ExternalInterface.jfvKeyDesc_isUnique(s, m, unique), "unique");
        check.that(!ExternalInterface.jfvKeyDesc_isUnique(s, m, plain), "not unique");
        check.equal(item, ExternalInterface.jfvKeyDesc_getTypeN(s, m, unique), "getTypeN");
        check.that("JItem".equals(ExternalInterface.jfvKeyDesc_getTypeName(s, m, unique)), "getTypeName");
        check.equal(0, ExternalInterface.jfvKeyDesc_nField(s, m, unique), "no fields yet");
        check.that(m.errors().isEmpty(), "no errors so far" + Federation.describe(m));

        // A container description lies in its container.
        long inBox = ExternalInterface.jfvKeyDescCont(s, m, box, item, false);
        check.equal(box, ExternalInterface.jfvObj_containedIn(s, m, inBox), "a description in box");

        // Key fields and their names.
        long count = ExternalInterface.jfvKeyField(s, m, unique, item, "count");
        check.that(count != 0, "a key field" + Federation.describe(m));
        check.that("count".equals(ExternalInterface.jfvKeyField_getName(s, m, count)), "getName");
        check.equal(item, ExternalInterface.jfvKeyField_getTypeN(s, m, count), "its class");
        check.that(ExternalInterface.jfvKeyField_isConsistent(s, m, count), "consistent");
        String[][] names = {{"count", "true"}, {"small", "false"}, {"coun", "false"}, {"", "false"}};
        for (String[] n : names)
            check.that(ExternalInterface.jfvKeyField_isNamed(s, m, n[0], count) == Boolean.parseBoolean(n[1]),
                       "isNamed(\"" + n[0] + "\")");

        // Adding: once; the same field again and a field of another class
        // are refused and the count stays.
        check.that(ExternalInterface.jfvKeyDesc_addField(s, m, unique, count) != 0, "count added");
        check.that(m.errors().isEmpty(), "added without errors" + Federation.describe(m));
        check.equal(0, ExternalInterface.jfvKeyDesc_addField(s, m, unique, count), "the same field twice");
        check.that(!m.errors().isEmpty(), "the second add reaches the manager");
        m.clear();
        long label = ExternalInterface.jfvKeyField(s, m, unique, linked, "label");
        check.that(label != 0, "a field of JLinked" + Federation.describe(m));
        check.equal(0, ExternalInterface.jfvKeyDesc_addField(s, m, unique, label), "a field of another class");
        check.that(!m.errors().isEmpty(), "refused with an error");
        m.clear();
        check.equal(1, ExternalInterface.jfvKeyDesc_nField(s, m, unique), "nField stays 1");
        check.that(ExternalInterface.jfvKeyDesc_isConsistent(s, m, unique), "the description is consistent");
        // A member the class does not have.
        ExternalInterface.jfvKeyField(s, m, unique, item, "nothing");
        check.that(!m.errors().isEmpty(), "a member that is not there");
        m.clear();

        // No fields, no index.
        check.equal(0, ExternalInterface.jfvKeyDesc_createIndexCont(s, m, plain, box), "no fields");
        check.that(!m.errors().isEmpty(), "the refusal reaches the manager");
        m.clear();

        // An index in each scope, created and dropped; a second drop is refused.
        check.equal(1, ExternalInterface.jfvKeyDesc_createIndexCont(s, m, unique, box),
                    "index in box" + Federation.describe(m));
        check.equal(1, ExternalInterface.jfvKeyDesc_createIndexDB(s, m, unique, db),
                    "index in the database" + Federation.describe(m));
        check.equal(1, ExternalInterface.jfvKeyDesc_createIndexFD(s, m, unique, o.fd),
                    "index in the federation" + Federation.describe(m));
        check.equal(0, ExternalInterface.jfvKeyDesc_createIndexDB(s, m, unique, db), "a second index in the database");
        m.clear();
        check.equal(1, ExternalInterface.jfvKeyDesc_dropIndexCont(s, m, unique, box), "dropped in box");
        check.equal(1, ExternalInterface.jfvKeyDesc_dropIndexDB(s, m, unique, db), "dropped in the database");
        check.equal(1, ExternalInterface.jfvKeyDesc_dropIndexFD(s, m, unique, o.fd), "dropped in the federation");
        check.that(m.errors().isEmpty(), "drops without errors" + Federation.describe(m));
        check.equal(0, ExternalInterface.jfvKeyDesc_dropIndexDB(s, m, unique, db), "nothing left to drop");
        check.that(!m.errors().isEmpty(), "the second drop reaches the manager");
        m.clear();
        check.equal(1, ExternalInterface.jfvKeyDesc_createIndexDB(s, m, unique, db), "again in the database");
        check.equal(1, ExternalInterface.jfvKeyDesc_removeIndexes(s, m, unique), "removeIndexes");
        check.equal(1, ExternalInterface.jfvKeyDesc_createIndexDB(s, m, unique, db),
                    "a new one after removeIndexes" + Federation.describe(m));
        // Operations on an identifier that is no description.
        long nowhere = Federation.id(db, 999, 9, 9);
        check.equal(0, ExternalInterface.jfvKeyDesc_nField(s, m, nowhere), "nField of nothing");
        check.equal(0, ExternalInterface.jfvKeyDesc_createIndexDB(s, m, nowhere, db), "index of nothing");
        m.clear();
        o.commit();
        o.close();

        // A later transaction finds the store the first one made.
        o = of.open(s, ObjectFederation.UPDATE);
        m = o.m;
        long later = ExternalInterface.jfvKeyDescDB(s, m, db, (int) item, false);
        check.equal(store, ExternalInterface.jfvObj_containedIn(s, m, later), "the store after a commit" + Federation.describe(m));
        check.equal(1, ExternalInterface.jfvKeyDesc_nField(s, m, unique), "the committed field");
        o.close();
        of.fed.remove(s);
        check.finish();
    }
}
