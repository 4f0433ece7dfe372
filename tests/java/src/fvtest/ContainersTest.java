package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.fvId;

/**
 * The container natives: creation (named, unnamed by null and by "", in a
 * database that is not there), settings, names bound in a container, the
 * controlling partition of a container nobody took over, the container of
 * an object (and of the null identifier, which writes nothing), the three
 * iterations and their refusals, locks without propagation in a read
 * transaction, deletion.
 *   ContainersTest FIXTURE
 */
public final class ContainersTest {
    static int count(int s, ErrorManager m, long itr) {
        if (itr == -1) return -1;
        int n = 0;
        while (ExternalInterface.jItrNextObj(s, m, itr)) n++;
        ExternalInterface.jItrCloseObjItr(s, m, itr);
        return n;
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0]);
        int s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        ErrorManager m = o.m;
        long item = of.type("JItem");
        long db = of.fed.container & 0xFFFF;

        // Creation and settings.
        long box = ExternalInterface.jfvContObj_new(s, m, db, 1002, "box", 1, 7, 15);
        check.that(box != -1 && box != 0, "box made" + Federation.describe(m));
        check.that("box".equals(ExternalInterface.jfvContObj_name(s, m, box)), "its name");
        check.equal(7, ExternalInterface.jfvContObj_nPage(s, m, box), "nPage");
        check.equal(15, ExternalInterface.jfvContObj_percentGrow(s, m, box), "percentGrow");
        check.that(ExternalInterface.jfvContObj_hash(s, m, box) != 0, "hashed");
        check.equal(db, ExternalInterface.jfvContObj_containedIn(s, m, box), "containedIn");
        // No partition took it over.
        check.equal(-1, ExternalInterface.jfvContObj_controlledBy(s, m, box), "controlledBy of none");
        m.clear();

        // Unnamed: by null and by "", two distinct containers.
        long[] unnamed = {ExternalInterface.jfvContObj_new(s, m, db, 1002, null, 0, 0, 0),
                          ExternalInterface.jfvContObj_new(s, m, db, 1002, "", 0, 0, 0)};
        for (long u : unnamed) {
            check.that(u != -1 && u != box, "an unnamed container" + Federation.describe(m));
            check.that(ExternalInterface.jfvContObj_name(s, m, u).isEmpty(), "without a name");
        }
        check.that(unnamed[0] != unnamed[1], "two unnamed containers");
        // A second "box" in the same database is refused.
        check.equal(-1, ExternalInterface.jfvContObj_new(s, m, db, 1002, "box", 0, 0, 0), "a taken name");
        check.that(!m.errors().isEmpty(), "the taken name reaches the manager");
        m.clear();
        check.equal(-1, ExternalInterface.jfvContObj_new(s, m, 999, 1002, "lost", 0, 0, 0),
                    "no database 999");
        m.clear();

        // Objects in the box; names bound in it.
        long a = ExternalInterface.jfvObj_createNearObj(s, m, item, box);
        long b = ExternalInterface.jfvObj_createNearObj(s, m, item, box);
        check.equal(box, ExternalInterface.jfvObj_containedIn(s, m, a), "a lies in box" + Federation.describe(m));
        check.equal(-1, ExternalInterface.jfvContObj_lookupObj(s, m, box, "first", 1), "lookup of an unbound name");
        check.that(!ExternalInterface.jfvContObj_existObj(s, m, box, "first"), "existObj of an unbound name");
        m.clear();
        ExternalInterface.jfvObj_nameObjInFvContObjScope(s, m, a, box, "first");
        check.equal(a, ExternalInterface.jfvContObj_lookupObj(s, m, box, "first", 1), "lookup of a bound name");
        check.that(ExternalInterface.jfvContObj_existObj(s, m, box, "first"), "existObj of a bound name");

        // The container of an object into the second fvId; none for the
        // null identifier, which leaves the second one as it was.
        fvId result = new fvId(7, 7, 7, 7, 7);
        check.equal(-1, ExternalInterface.jfvContObj_containerOid(s, m, new fvId(), result), "null id");
        check.that(result.DB == 7 && result.OC == 7 && result.page == 7 && result.slot == 7
                   && result.typeN == 7, "the second fvId untouched");
        fvId of_a = new fvId();
        ExternalInterface.jfvObj_oidFor(s, m, a, of_a);
        check.equal(1, ExternalInterface.jfvContObj_containerOid(s, m, of_a, result), "a's container");
        check.equal(box, Federation.id(result.DB, result.OC, result.page, result.slot), "is box");
        check.equal(1002, result.typeN, "of type 1002");

        // Iterations: a class scan, a predicate scan, all the objects.
        check.equal(2, count(s, m, ExternalInterface.jfvContObjScanItr(s, m, box, item)), "scan of JItem");
        check.equal(2, count(s, m, ExternalInterface.jfvContObjScanPredItr(s, m, box, item, 0, "count == 0")),
                    "count == 0 matches both");
        check.equal(0, count(s, m, ExternalInterface.jfvContObjScanPredItr(s, m, box, item, 0, "count == 1")),
                    "count == 1 matches none");
        check.equal(-1, ExternalInterface.jfvContObjScanPredItr(s, m, box, item, 0, "count == =="),
                    "a predicate that does not parse");
        m.clear();
        int all = count(s, m, ExternalInterface.jfvContObjContainedObjItr(s, m, box));
        check.that(all >= 2, "the contained objects include a and b: " + all);
        check.equal(0, count(s, m, ExternalInterface.jfvContObjScanItr(s, m, unnamed[0], item)),
                    "an empty container");
        long bad = Federation.id(db, 999, 1, 1);
        check.equal(-1, ExternalInterface.jfvContObjScanItr(s, m, bad, item), "scan of a bad id");
        check.equal(-1, ExternalInterface.jfvContObjScanPredItr(s, m, bad, item, 0, "count == 0"),
                    "predicate scan of a bad id");
        check.equal(-1, ExternalInterface.jfvContObjContainedObjItr(s, m, bad), "contents of a bad id");
        m.clear();

        // Deletion: the container goes with its objects.
        long gone = ExternalInterface.jfvContObj_new(s, m, db, 1002, "gone", 0, 0, 0);
        long inside = ExternalInterface.jfvObj_createNearObj(s, m, item, gone);
        check.that(inside > 0, "an object in gone" + Federation.describe(m));
        ExternalInterface.jfvContObj_delete(s, m, gone);
        check.that(m.errors().isEmpty(), "gone deleted" + Federation.describe(m));
        check.that(!ExternalInterface.jfvObj_isValid(s, m, gone), "gone is no more");
        check.that(!ExternalInterface.jfvObj_isValid(s, m, inside), "nor its object");
        check.that(ExternalInterface.jfvObj_isValid(s, m, box), "box stays");
        m.clear();
        o.commit();
        o.close();

        // A read transaction: lock mode 0 reads, 1 asks for update and is
        // refused; releasing the read lock lets the next scan open it again.
        o = of.open(s, ObjectFederation.READ);
        m = o.m;
        ExternalInterface.jfvContObj_lockNoProp(s, m, box, 0);
        check.that(m.errors().isEmpty(), "lockNoProp 0 reads" + Federation.describe(m));
        ExternalInterface.jfvContObj_releaseReadLock(s, m, box);
        check.that(m.errors().isEmpty(), "releaseReadLock" + Federation.describe(m));
        ExternalInterface.jfvContObj_lockNoProp(s, m, box, 1);
        check.that(!m.errors().isEmpty(), "lockNoProp 1 takes the container for update");
        m.clear();
        check.equal(2, count(s, m, ExternalInterface.jfvContObjScanPredItr(s, m, box, item, 0, "count == 0")),
                    "a predicate scan in a read transaction" + Federation.describe(m));
        check.equal(a, ExternalInterface.jfvContObj_lookupObj(s, m, box, "first", 1), "the name kept");
        check.that(b != a, "two objects");
        o.close();
        of.fed.remove(s);
        check.finish();
    }
}
