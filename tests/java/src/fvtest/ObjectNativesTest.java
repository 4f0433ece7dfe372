package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.pm.Access;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.NonSessionConnection;
import com.ferv.pm.fvId;

/**
 * The object natives and the iterations: type scans (empty, then two
 * objects), creation near an object that cannot be read, look-ups of
 * absent names, names in a federation's scope and the scopes iterated,
 * locks without propagation in a read transaction, containers and
 * container types, identifier comparisons, relationship fields made by
 * name, and a static method called by name.
 *   ObjectNativesTest FIXTURE
 */
public final class ObjectNativesTest {
    static int count(int s, ErrorManager m, long fd, long type) {
        long itr = ExternalInterface.jDatabaseScanItr(s, m, fd, type);
        if (itr == -1) return -1;
        int n = 0;
        while (ExternalInterface.jItrNextObj(s, m, itr)) {
            if (ExternalInterface.jItrTypeN(s, m, itr) != type) return -2;
            n++;
        }
        ExternalInterface.jItrCloseObjItr(s, m, itr);
        return n;
    }

    /** A static method for invokeRelInfoMethod. */
    public static Object relInfo() {
        return "rel";
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0]);
        int s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        ErrorManager m = o.m;
        long item = of.type("JItem"), special = of.type("JSpecial");

        // A scan of a class without objects ends at once.
        check.equal(0, count(s, m, o.fd, special), "a scan of JSpecial");
        long a = ExternalInterface.jfvObj_createNearObj(s, m, item, of.fed.greeter);
        long b = ExternalInterface.jfvObj_createNearObj(s, m, item, a);
        check.that(a > 0 && b > 0, "two JItems" + Federation.describe(m));
        check.equal(item, ExternalInterface.jfvObj_typeN(s, m, a), "typeN");
        check.equal(2, count(s, m, o.fd, item), "a scan of JItem");
        // A predicate scan: only the objects that satisfy it; a predicate
        // that does not parse makes no iterator.
        long pred = ExternalInterface.jDatabaseScanPredItr(s, m, o.fd, item, 0, "count == 0");
        int matched = 0;
        while (pred != -1 && ExternalInterface.jItrNextObj(s, m, pred)) matched++;
        ExternalInterface.jItrCloseObjItr(s, m, pred);
        check.equal(2, matched, "count == 0 matches both" + Federation.describe(m));
        pred = ExternalInterface.jDatabaseScanPredItr(s, m, o.fd, item, 0, "count == 1");
        check.that(pred != -1 && !ExternalInterface.jItrNextObj(s, m, pred), "count == 1 matches none");
        ExternalInterface.jItrCloseObjItr(s, m, pred);
        check.equal(-1, ExternalInterface.jDatabaseScanPredItr(s, m, o.fd, item, 0, "count == =="),
                    "a predicate that does not parse");
        m.clear();
        check.equal(-1, ExternalInterface.jDatabaseScanItr(s, m, 0, item), "a scan without a scope");
        ExternalInterface.jItrCloseObjItr(s, m, 0);

        // Creation near an object that cannot be read: -1, nothing created.
        long nowhere = Federation.id(a & 0xFFFF, (a >>> 16) & 0xFFFF, 999, 999);
        check.equal(-1, ExternalInterface.jfvObj_createNearObj(s, m, item, nowhere), "near nothing");
        m.clear();
        check.equal(2, count(s, m, o.fd, item), "still two JItems");

        // The databases of the federation: "people" among them.
        long dbs = ExternalInterface.jfvFDObjContainedDBItr(s, m, o.fd);
        boolean people = false;
        while (ExternalInterface.jItrNextDB(s, m, dbs))
            people |= ExternalInterface.jItrId(s, m, dbs) == (a & 0xFFFF);
        ExternalInterface.jItrCloseDBItr(s, m, dbs);
        check.that(people, "the databases include people's");

        // Names: none yet (""), named in the federation's scope, found and
        // iterated, unnamed again. An absent name is -1.
        check.that(ExternalInterface.jfvObj_getObjNameInFvFDObjScope(s, m, a, o.fd).isEmpty(), "no name yet");
        ExternalInterface.jfvObj_nameObjInFvFDObjScope(s, m, a, o.fd, "first");
        check.that(ExternalInterface.jfvObj_getObjNameInFvFDObjScope(s, m, a, o.fd).equals("first"), "named");
        check.equal(a, ExternalInterface.jfvFDObj_lookupObj(s, m, o.fd, "first", 1), "found by name");
        ExternalInterface.jfvObj_nameObjInFvObjScope(s, m, b, a, "inner");
        check.equal(b, ExternalInterface.jfvObj_lookupObj(s, m, a, "inner", 1), "lookupObj in an object's scope");
        check.equal(-1, ExternalInterface.jfvObj_lookupObj(s, m, a, "absent", 1), "lookupObj of an absent name");
        m.clear();
        long named = ExternalInterface.jScopedObjectsItr(s, m, a);
        check.that(named != -1 && ExternalInterface.jItrNextObj(s, m, named)
                   && ExternalInterface.jItrId(s, m, named) == b, "the objects named in a's scope");
        ExternalInterface.jItrCloseObjItr(s, m, named);
        long scopes = ExternalInterface.jScopedByItr(s, m, b);
        check.that(scopes != -1 && ExternalInterface.jItrNextObj(s, m, scopes)
                   && ExternalInterface.jItrId(s, m, scopes) == a, "the scopes naming b");
        ExternalInterface.jItrCloseObjItr(s, m, scopes);
        check.equal(-1, ExternalInterface.jScopedByItr(s, m, nowhere), "scopes of an object that cannot be opened");
        check.equal(-1, ExternalInterface.jScopedObjectsItr(s, m, nowhere), "names of an object that cannot be opened");
        m.clear();
        ExternalInterface.jfvObj_unnameObjInFvFDObjScope(s, m, a, o.fd);
        check.that(ExternalInterface.jfvObj_getObjNameInFvFDObjScope(s, m, a, o.fd).isEmpty(), "unnamed");
        check.that(m.errors().isEmpty(), "no errors naming" + Federation.describe(m));

        // Containers.
        check.equal(of.fed.container, ExternalInterface.jfvObj_containedIn(s, m, a), "containedIn");
        check.that(ExternalInterface.jfvObj_isContainerType(s, m, 1002), "1002 is a container type");
        check.that(ExternalInterface.jfvObj_isContainerType(s, m, 1005), "1005 derives from it");
        check.that(!ExternalInterface.jfvObj_isContainerType(s, m, item), "JItem is none");
        check.that(ExternalInterface.jfvObj_isValid(s, m, a), "a is valid");
        check.that(!ExternalInterface.jfvObj_isValid(s, m, nowhere), "nowhere is not");
        fvId id = new fvId();
        ExternalInterface.jfvObj_oidFor(s, m, b, id);
        check.equal(item, id.typeN, "oidFor's type");
        check.equal(b, ExternalInterface.jfvObj_getConnIdFor(s, m, id), "getConnIdFor gives the identifier back");

        // Copies and moves give identifiers; a copy is a new object.
        long copy = ExternalInterface.jfvObj_copyNearObj(s, m, b, a);
        check.that(copy != 0 && copy != b, "a copy" + Federation.describe(m));
        check.equal(3, count(s, m, o.fd, item), "three JItems after the copy");
        ExternalInterface.jfvObj_deleteNoProp(s, m, copy);
        check.equal(2, count(s, m, o.fd, item), "two after deleting the copy");
        o.commit();
        o.close();

        // Locks without propagation in a read transaction: 0 reads, 1 asks
        // for update and is refused.
        o = of.open(s, ObjectFederation.READ);
        m = o.m;
        ExternalInterface.jfvObj_lockNoProp(s, m, a, 0);
        check.that(m.errors().isEmpty(), "lockNoProp 0 reads" + Federation.describe(m));
        ExternalInterface.jfvObj_lockNoProp(s, m, a, 1);
        check.that(!m.errors().isEmpty(), "lockNoProp 1 takes the object for update");
        o.close();

        // Identifier comparisons.
        long x = Federation.id(1, 2, 3, 4);
        check.that(ExternalInterface.jfvObj_compareConnectionIdsDBOC(s, m, x, Federation.id(1, 2, 9, 9)), "#1-2-3-4 and #1-2-9-9: same DB and container");
        check.that(!ExternalInterface.jfvObj_compareConnectionIdsDBOC(s, m, x, Federation.id(1, 5, 3, 4)), "#1-5-3-4: another container");
        check.that(ExternalInterface.jfvObj_compareConnectionIdsDB(s, m, x, Federation.id(1, 5, 3, 4)), "#1-5-3-4: the same DB");

        // Relationship fields made by name; a kind other than 0 or 1 throws.
        JLinked linked = new JLinked();
        Access.jfvObj_createRelationshipField(linked, 0, ToOneRelationship.class, "item");
        Access.jfvObj_createRelationshipField(linked, 1, ToManyRelationship.class, "items");
        check.that(linked.item != null && linked.item.getOwner() == linked
                   && "item".equals(linked.item.getFieldName()), "a to-one field");
        check.that(linked.items != null && "items".equals(linked.items.getFieldName()), "a to-many field");
        try {
            Access.jfvObj_createRelationshipField(linked, 2, ToOneRelationship.class, "item");
            check.that(false, "kind 2 throws");
        } catch (FervRuntimeException e) {
            check.that(e.getMessage().contains("2"), "kind 2 throws: " + e.getMessage());
        }

        // A static method by name; a missing one is null, nothing pending.
        check.that("rel".equals(NonSessionConnection.jSchemaManager_invokeRelInfoMethod(
                       ObjectNativesTest.class, "relInfo", "()Ljava/lang/Object;")), "a static method by name");
        check.that(NonSessionConnection.jSchemaManager_invokeRelInfoMethod(
                       ObjectNativesTest.class, "missing", "()Ljava/lang/Object;") == null, "a missing method");
        ExternalInterface.jSchemaManager_delete();
        of.fed.remove(s);
        check.finish();
    }
}
