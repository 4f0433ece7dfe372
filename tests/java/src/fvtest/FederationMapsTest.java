package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;

/**
 * The federation handle and name maps on a federation of the program's
 * own: database and object look-ups that agree with each other, a new
 * map's parameters, rehash to the default, look-ups of absent and
 * null-target names, a remove that finds nothing, and the natives that
 * take 0 for "none".
 *   FederationMapsTest FIXTURE
 */
public final class FederationMapsTest {
    static final int NO_OPEN = 0, READ = 1, UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        Federation fed = Federation.make(args[0]);
        int s = Federation.session(false);
        ErrorManager m = new ErrorManager();

        long trans = ExternalInterface.jfvTrans(s, m);
        check.that(trans != 0, "a native transaction");
        check.that(!ExternalInterface.jfvTrans_isActive(s, m, trans), "a new transaction is not active");
        ExternalInterface.jfvTrans_begin(s, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        check.that(ExternalInterface.jfvTrans_isActive(s, m, trans), "begun: active");

        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, UPDATE, false);
        check.equal(UPDATE, ExternalInterface.jfvFDObj_openMode(s, m, fd), "open mode");
        check.equal(8192, ExternalInterface.jfvFDObj_pageSize(s, m, fd), "page size");
        check.that(ExternalInterface.jfvFDObj_number(s, m, fd) > 0, "federation number");
        long bootAP = ExternalInterface.jfvFDObj_bootAP(s, m, fd);
        check.that(bootAP == -1 || (bootAP >>> 16) == 0, "bootAP: -1 or a partition's number");

        // Databases by name: -1 for none, the identifier #db-0-0-0 otherwise.
        check.equal(-1, ExternalInterface.jfvFDObj_hasDB(s, m, fd, "nobody"), "hasDB of no database");
        check.equal(Federation.id(fed.container & 0xFFFF, 0, 0, 0),
                    ExternalInterface.jfvFDObj_hasDB(s, m, fd, "people"), "hasDB of people");
        check.equal(-1, ExternalInterface.jfvFDObj_hasAP(s, m, fd, "nowhere"), "hasAP of no partition");

        // existObj is true exactly when lookupObj finds an identifier.
        for (String name : new String[] {"greeter", "stranger", ""}) {
            long found = ExternalInterface.jfvFDObj_lookupObj(s, m, fd, name, READ);
            boolean exists = ExternalInterface.jfvFDObj_existObj(s, m, fd, name);
            check.that(exists == (found != -1), "existObj and lookupObj agree on \"" + name + "\"");
            if (name.equals("greeter")) check.equal(fed.greeter, found, "lookupObj of greeter");
        }
        m.clear();

        // Near an object: the default parameters.
        long nearObject = ExternalInterface.jfvMap_obj(s, m, fed.greeter, 0, 0, 0);
        check.that(nearObject > 0 && (nearObject & 0xFFFFFFFFL) == (fed.greeter & 0xFFFFFFFFL),
                   "a map beside the object, in its container" + Federation.describe(m));
        check.equal(11, ExternalInterface.jfvMap_nBin(s, m, nearObject), "default nBin");
        check.equal(5, ExternalInterface.jfvMap_maxAverageDensity(s, m, nearObject), "default density");
        check.equal(100, ExternalInterface.jfvMap_percentGrow(s, m, nearObject), "default growth");
        ExternalInterface.jfvFDObj_convertObjects(s, m, fd);
        check.that(m.errors().isEmpty(), "converting a federation with nothing to convert" + Federation.describe(m));

        // Near a container that does not exist: the null identifier, the
        // kernel's refusal posted.
        check.equal(0, ExternalInterface.jfvMap_cont(s, m, Federation.id(fed.container & 0xFFFF, 999, 0, 0), 11, 5, 100),
                    "a map near no container");
        check.that(!m.errors().isEmpty(), "the refused place is posted");
        m.clear();

        // A new map reports what it was made with.
        long map = ExternalInterface.jfvMap_cont(s, m, fed.container, 11, 5, 100);
        check.that(map != 0 && map != -1, "a map in the container" + Federation.describe(m));
        check.equal(11, ExternalInterface.jfvMap_nBin(s, m, map), "nBin");
        check.equal(5, ExternalInterface.jfvMap_maxAverageDensity(s, m, map), "maxAverageDensity");
        check.equal(100, ExternalInterface.jfvMap_percentGrow(s, m, map), "percentGrow");
        check.equal(0, ExternalInterface.jfvMap_nElement(s, m, map), "nElement of a new map");
        check.that(ExternalInterface.jfvMap_getRefEnable(s, m, map), "referential integrity by default");
        check.equal(1, ExternalInterface.jfvMap_setRefEnable(s, m, map, false), "setRefEnable on an empty map");
        check.that(!ExternalInterface.jfvMap_getRefEnable(s, m, map), "referential integrity off");

        // Names bound to an object and to no object; absent ones.
        check.equal(1, ExternalInterface.jfvMap_add(s, m, map, "g", fed.greeter), "add g");
        check.equal(1, ExternalInterface.jfvMap_add(s, m, map, "nothing", 0), "add a null target");
        check.equal(0, ExternalInterface.jfvMap_add(s, m, map, "g", fed.greeter), "add of a present name");
        m.clear();
        check.equal(fed.greeter, ExternalInterface.jfvMap_lookup(s, m, map, "g", READ), "lookup g");
        check.equal(0, ExternalInterface.jfvMap_lookup(s, m, map, "nothing", NO_OPEN), "lookup of a null target");
        // Opening a null target fails: the look-up does not find it then.
        check.equal(-1, ExternalInterface.jfvMap_lookup(s, m, map, "nothing", READ), "lookup opening a null target");
        check.that(m.errors().size() == 1 && m.errors().get(0).number == 906,
                   "opening a null target posts 906" + Federation.describe(m));
        m.clear();
        check.equal(-1, ExternalInterface.jfvMap_lookup(s, m, map, "absent", READ), "lookup of an absent name");
        check.that(ExternalInterface.jfvMap_isMember(s, m, map, "nothing"), "isMember of a null target");
        check.that(!ExternalInterface.jfvMap_isMember(s, m, map, "absent"), "isMember of an absent name");
        check.equal(1, ExternalInterface.jfvMap_replace(s, m, map, "nothing", fed.greeter), "replace");
        check.equal(fed.greeter, ExternalInterface.jfvMap_lookup(s, m, map, "nothing", READ), "replaced");
        check.equal(1, ExternalInterface.jfvMap_forceAdd(s, m, map, "g", 0), "forceAdd of a present name");
        check.equal(3, ExternalInterface.jfvMap_nElement(s, m, map), "three elements");

        // Removing an absent name answers the look-up's 0 and changes nothing.
        check.equal(0, ExternalInterface.jfvMap_remove(s, m, map, "absent"), "remove of an absent name");
        check.that(m.errors().isEmpty(), "an absent name is no error" + Federation.describe(m));
        check.equal(0, ExternalInterface.jfvMap_remove(s, m, map, null), "remove of no name");
        check.that(m.errors().size() == 1 && m.errors().get(0).number == 171,
                   "no name posts the kernel's 171" + Federation.describe(m));
        m.clear();
        check.equal(3, ExternalInterface.jfvMap_nElement(s, m, map), "nothing removed");
        check.equal(1, ExternalInterface.jfvMap_remove(s, m, map, "nothing"), "remove of a present name");
        check.equal(2, ExternalInterface.jfvMap_nElement(s, m, map), "one removed");

        // rehash(0) takes the default of 11 bins; the elements stay.
        check.equal(1, ExternalInterface.jfvMap_rehash(s, m, map, 23), "rehash to 23");
        check.equal(23, ExternalInterface.jfvMap_nBin(s, m, map), "23 bins");
        check.equal(1, ExternalInterface.jfvMap_rehash(s, m, map, 0), "rehash(0)");
        check.equal(11, ExternalInterface.jfvMap_nBin(s, m, map), "rehash(0) gives 11 bins");
        check.equal(2, ExternalInterface.jfvMap_nElement(s, m, map), "rehash keeps the elements");

        // The iteration sees both elements of "g": one to greeter, one to nothing.
        long itr = ExternalInterface.jfvMap_itr(s, m, map);
        int seen = 0, nullTargets = 0;
        while (ExternalInterface.jfvMap_itrNext(s, m, itr)) {
            seen++;
            check.that(ExternalInterface.jfvMap_itrName(s, m, itr).equals("g"), "iterated name");
            if (ExternalInterface.jfvMap_itrOid(s, m, itr) == 0) nullTargets++;
        }
        ExternalInterface.jfvMap_itrClose(s, m, itr);
        check.equal(2, seen, "elements iterated");
        check.equal(1, nullTargets, "null targets iterated");
        // An iteration ended early, then closed.
        itr = ExternalInterface.jfvMap_itr(s, m, map);
        check.that(ExternalInterface.jfvMap_itrNext(s, m, itr), "a first element");
        ExternalInterface.jfvMap_itrEnd(s, m, itr);
        check.that(!ExternalInterface.jfvMap_itrNext(s, m, itr), "nothing after end");
        ExternalInterface.jfvMap_itrClose(s, m, itr);

        // 0 is "none" for the natives that delete.
        ExternalInterface.jfvMap_itrClose(s, m, 0);
        ExternalInterface.jfvFDObj_free(s, m, 0);
        ExternalInterface.jfvTrans_free(s, m, 0);
        check.that(m.errors().isEmpty(), "no kernel error" + Federation.describe(m));

        ExternalInterface.jfvTrans_commit(s, m, trans);
        check.that(!ExternalInterface.jfvTrans_isActive(s, m, trans), "committed: not active");
        check.that(m.errors().isEmpty(), "the commit raised nothing" + Federation.describe(m));
        // A commit with no transaction is posted, not thrown.
        m.clear();
        ExternalInterface.jfvTrans_commit(s, m, trans);
        check.equal(1, m.errors().size(), "a second commit posts one error");
        m.clear();

        // Checkpoint keeps what came before it; abort drops what came after.
        ExternalInterface.jfvTrans_begin(s, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, UPDATE, false);
        ExternalInterface.jfvFDObj_lock(s, m, fd, 1);
        ExternalInterface.jfvFDObj_update(s, m, fd);
        check.that(!ExternalInterface.jfvFDObj_name(s, m, fd).isEmpty(), "the federation's name");
        long kept = ExternalInterface.jfvMap_cont(s, m, fed.container, 0, 0, 0);
        check.equal(1, ExternalInterface.jfvMap_add(s, m, kept, "before", fed.greeter), "add before");
        ExternalInterface.jfvTrans_checkpoint(s, m, trans, 0);
        check.that(ExternalInterface.jfvTrans_isActive(s, m, trans), "a checkpoint goes on");
        check.equal(1, ExternalInterface.jfvMap_add(s, m, kept, "after", fed.greeter), "add after");
        ExternalInterface.jfvTrans_abort(s, m, trans);
        check.that(!ExternalInterface.jfvTrans_isActive(s, m, trans), "aborted: not active");
        ExternalInterface.jfvTrans_begin(s, m, trans, READ, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, READ, false);
        check.equal(READ, ExternalInterface.jfvFDObj_openMode(s, m, fd), "open for read");
        check.that(ExternalInterface.jfvMap_isMember(s, m, kept, "before"), "the checkpoint kept its name");
        check.that(!ExternalInterface.jfvMap_isMember(s, m, kept, "after"), "the abort dropped its name");
        check.equal(1, ExternalInterface.jfvMap_nElement(s, m, kept), "one element kept");
        ExternalInterface.jfvTrans_commit(s, m, trans);
        check.that(m.errors().isEmpty(), "checkpoint and abort raised nothing" + Federation.describe(m));

        // A session index naming no session is refused before the kernel.
        final long map0 = map, fd0 = fd, trans0 = trans;
        Runnable[] calls = {
            () -> ExternalInterface.jfvTrans(99, m),
            () -> ExternalInterface.jfvTrans_free(99, m, trans0),
            () -> ExternalInterface.jfvFDObj_hasDB(99, m, fd0, "people"),
            () -> ExternalInterface.jfvFDObj_free(99, m, fd0),
            () -> ExternalInterface.jfvMap_nBin(99, m, map0),
            () -> ExternalInterface.jfvMap_itrClose(99, m, 0),
            () -> ExternalInterface.jfvXATrans_recover(99, m, 0, new com.ferv.pm.XATransactionPersistor()),
        };
        for (int i = 0; i < calls.length; i++) {
            String message = "none";
            try {
                calls[i].run();
            } catch (com.ferv.db.FervRuntimeException e) {
                message = e.getMessage();
            }
            check.that(message.equals("invalid session 99"), "call " + i + " with session 99: " + message);
        }
        check.that(m.errors().isEmpty(), "nothing reached the kernel" + Federation.describe(m));

        // Neither a null boot file nor a null federation handle reaches the kernel.
        String[][] refusals = {{"open", "null boot file"}, {"hasDB", "null federation handle"},
                               {"name", "null federation handle"}};
        for (String[] r : refusals) {
            String message = "none";
            try {
                if (r[0].equals("open")) ExternalInterface.jfvFDObj_open(s, m, fd0, null, READ, false);
                if (r[0].equals("hasDB")) ExternalInterface.jfvFDObj_hasDB(s, m, 0, "people");
                if (r[0].equals("name")) ExternalInterface.jfvFDObj_name(s, m, 0);
            } catch (com.ferv.db.FervRuntimeException e) {
                message = e.getMessage();
            }
            check.that(message.equals(r[1]), r[0] + ": " + message);
        }
        check.that(m.errors().isEmpty(), "no refusal reached the kernel" + Federation.describe(m));

        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        fed.remove(s);
        check.finish();
    }
}
