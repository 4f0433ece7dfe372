package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.fvAPObjPersistor;
import com.ferv.pm.fvDBObjPersistor;
import java.io.File;

/**
 * Databases and autonomous partitions through their natives, on a
 * federation of the program's own with a second partition made here:
 * creation and its refusals, identity after deletion, look-ups, locks,
 * images with their weights and places, the tie-breaker, view negotiation,
 * partitions' places and getters, offline and online, and the iterators.
 *   DatabasesTest FIXTURE
 */
public final class DatabasesTest {
    static final int NO_OPEN = 0, READ = 1, UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;
    static final int ALL_CONTAINERS = 3;

    static Check check = new Check();
    static int s;
    static ErrorManager m = new ErrorManager();

    static long count(long itr, java.util.function.LongPredicate next) {
        long n = 0;
        while (next.test(itr)) n++;
        return n;
    }

    static long partitions(long fd) {
        long itr = ExternalInterface.jfvFDObjContainedAPItr(s, m, fd);
        long n = count(itr, i -> ExternalInterface.jItrNextAP(s, m, i));
        ExternalInterface.jItrCloseAPItr(s, m, itr);
        return n;
    }

    public static void main(String[] args) throws Exception {
        Federation fed = Federation.make(args[0]);
        s = Federation.session(false);
        // A transaction without multiple readers: a partition cannot be
        // made in one whose federation is read while written (the kernel
        // cannot find the new system database's catalog then).
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, READ, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, UPDATE, false);
        long bootAP = ExternalInterface.jfvFDObj_bootAP(s, m, fd);
        check.that(m.errors().isEmpty(), "the federation opened" + Federation.describe(m));

        partitions(fed, fd);
        wrappers(fd);
        long second = ExternalInterface.jfvFDObj_hasAP(s, m, fd, "second");
        databases(fed, fd, bootAP, second);
        replication(fed, fd, bootAP, second);
        ExternalInterface.jfvTrans_abort(s, m, trans);
        m.clear();
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        fed.remove(s);
        check.finish();
    }

    static void partitions(Federation fed, long fd) {
        String dir = fed.dir.toString();
        long before = partitions(fd);

        // A null system name, lock-server host or system-database path is
        // refused before the kernel is asked: nothing is made.
        String[][] refused = {{null, "", dir + "/x.fdb"}, {"x", null, dir + "/x.fdb"}, {"x", "", null}};
        for (String[] r : refused) {
            boolean thrown = false;
            try {
                ExternalInterface.jfvAPObj(s, m, fd, r[0], r[1], null, r[2]);
            } catch (FervRuntimeException e) {
                thrown = true;
            }
            check.that(thrown, "a partition without " + (r[0] == null ? "name" : r[1] == null ? "lock host" : "path") + " throws");
        }
        check.equal(before, partitions(fd), "no partition made by the refused creations");
        check.equal(-1, ExternalInterface.jfvFDObj_hasAP(s, m, fd, "x"), "no partition x");

        // The four-text form: boot file and journal directory take the
        // kernel's defaults, beside the system database.
        long ap = ExternalInterface.jfvAPObj(s, m, fd, "second", "", null, dir + "/second.fdb");
        check.that(ap != -1 && (ap >>> 16) == 0, "a partition's identifier" + Federation.describe(m));
        check.equal(ap, ExternalInterface.jfvFDObj_hasAP(s, m, fd, "second"), "found by name");
        check.equal(before + 1, partitions(fd), "one more partition");
        check.that(ExternalInterface.jfvAPObj_name(s, m, ap).equals("second"), "name");
        check.that(ExternalInterface.jfvAPObj_sysDBFilePath(s, m, ap).endsWith("second.fdb"),
                   "system database " + ExternalInterface.jfvAPObj_sysDBFilePath(s, m, ap));
        String boot = ExternalInterface.jfvAPObj_bootFilePath(s, m, ap);
        check.that(new File(boot).getName().equals("second.boot") && boot.startsWith(dir),
                   "the default boot file beside the system database: " + boot);
        String jnl = ExternalInterface.jfvAPObj_jnlDirPath(s, m, ap);
        check.that(jnl.startsWith(dir), "the default journal directory beside it: " + jnl);
        check.that(!ExternalInterface.jfvAPObj_lockServerHost(s, m, ap).isEmpty(), "a lock-server host");
        check.that(m.errors().isEmpty(), "the partition was made quietly" + Federation.describe(m));

        // The eight-text form; a taken name is refused with -1.
        long third = ExternalInterface.jfvAPObj(s, m, fd, "third", "", "", dir + "/third.fdb", "",
                                                dir + "/third-boot", "", dir);
        check.that(third != -1, "the eight-text form" + Federation.describe(m));
        check.that(ExternalInterface.jfvAPObj_bootFilePath(s, m, third).endsWith("third-boot"),
                   "its boot file " + ExternalInterface.jfvAPObj_bootFilePath(s, m, third));
        m.clear();
        check.equal(-1, ExternalInterface.jfvAPObj(s, m, fd, "third", "", null, dir + "/again.fdb"),
                    "a taken name");
        check.that(!m.errors().isEmpty(), "the taken name is posted");
        check.equal(third, ExternalInterface.jfvFDObj_hasAP(s, m, fd, "third"), "the first keeps the name");
        m.clear();

        // A partition that is not there: "" from the getters, -1 from the
        // look-up and the iterators.
        long none = Federation.id(999, 0, 0, 0);
        String[] texts = {ExternalInterface.jfvAPObj_name(s, m, none),
                          ExternalInterface.jfvAPObj_lockServerHost(s, m, none),
                          ExternalInterface.jfvAPObj_sysDBFileHost(s, m, none),
                          ExternalInterface.jfvAPObj_sysDBFilePath(s, m, none),
                          ExternalInterface.jfvAPObj_bootFileHost(s, m, none),
                          ExternalInterface.jfvAPObj_bootFilePath(s, m, none),
                          ExternalInterface.jfvAPObj_jnlDirHost(s, m, none),
                          ExternalInterface.jfvAPObj_jnlDirPath(s, m, none)};
        for (int i = 0; i < texts.length; i++) check.that(texts[i].equals(""), "getter " + i + " of no partition: \"\"");
        check.equal(-1, ExternalInterface.jfvAPObj_lookupObj(s, m, ap, "unbound", READ), "lookupObj of an unbound name");
        check.equal(-1, ExternalInterface.jfvAPObjImagesContainedItr(s, m, Federation.id(0, 1, 0, 0)),
                    "images iterator on a bad identifier");
        check.equal(-1, ExternalInterface.jfvAPObjContainersControlledItr(s, m, Federation.id(0, 1, 0, 0)),
                    "containers iterator on a bad identifier");
        check.that(!m.errors().isEmpty(), "the bad identifiers are posted");
        m.clear();

        // The third goes again; no images and no containers in the second.
        ExternalInterface.jfvAPObj_delete(s, m, third);
        check.equal(-1, ExternalInterface.jfvFDObj_hasAP(s, m, fd, "third"), "deleted");
        long itr = ExternalInterface.jfvAPObjContainersControlledItr(s, m, ap);
        check.equal(0, count(itr, i -> ExternalInterface.jItrNextCont(s, m, i)), "no containers controlled");
        ExternalInterface.jItrCloseContItr(s, m, itr);
        check.that(m.errors().isEmpty(), "partition steps quiet" + Federation.describe(m));
    }

    // The Java classes over the natives: null where the natives say none.
    static void wrappers(long fd) {
        fvAPObjPersistor second = fvAPObjPersistor.find(s, m, fd, "second");
        check.that(second != null && second.name().equals("second"), "the partition found");
        check.that(fvAPObjPersistor.find(s, m, fd, "nowhere") == null, "no partition: null");
        fvDBObjPersistor gamma = fvDBObjPersistor.create(s, m, fd, "gamma");
        check.that(gamma != null && gamma.numImages() == 1 && second.equals(second)
                   && gamma.containingPartition() != null, "a database");
        check.that(fvDBObjPersistor.create(s, m, fd, "gamma") == null, "a taken name: null");
        check.that(gamma.tieBreaker() == null, "no tie-breaker: null");
        check.that(gamma.container("nomaps") == -1, "no container: -1");
        gamma.delete();
        check.that(fvDBObjPersistor.fromId(s, m, gamma.id()) == null, "deleted: null");
        m.clear();
    }

    static void databases(Federation fed, long fd, long bootAP, long second) {
        // The short form: one image of weight 1 and the default container.
        long alpha = ExternalInterface.jfvDBObj_new(s, m, fd, "alpha");
        check.that(alpha != -1 && (alpha >>> 16) == 0, "the short form" + Federation.describe(m));
        check.equal(1, ExternalInterface.jfvDBObj_numImages(s, m, alpha), "one image");
        long home = ExternalInterface.jfvDBObj_containingPartition(s, m, alpha);
        check.that(home != -1, "its partition");
        check.equal(1, ExternalInterface.jfvDBObj_getImageWeight(s, m, alpha, home), "weight 1");
        check.equal(1, ExternalInterface.jfvDBObj_numContObjs(s, m, alpha), "the default container");
        long sized = ExternalInterface.jfvDBObj_new(s, m, fd, "sized", 4, 50, null, null, 1);
        long larger = ExternalInterface.jfvDBObj_new(s, m, fd, "larger", 40, 50, null, null, 3);
        check.that(new File(ExternalInterface.jfvDBObj_fileName(s, m, alpha)).length() > 0, "its file");
        check.equal(3, ExternalInterface.jfvDBObj_getImageWeight(s, m, larger, home), "the weight given");
        check.that(ExternalInterface.jfvDBObj_name(s, m, alpha).equals("alpha"), "name");
        check.that(ExternalInterface.jfvDBObj_fileName(s, m, alpha).startsWith(
                       ExternalInterface.jfvDBObj_pathName(s, m, alpha)), "file name in its path");
        check.that(!ExternalInterface.jfvDBObj_hostName(s, m, alpha).isEmpty(), "host name");
        check.that(m.errors().isEmpty(), "creations quiet" + Federation.describe(m));

        // Refusals: -1, posted, nothing changed.
        long numbered = ExternalInterface.jfvDBObj_new(s, m, fd, "numbered", 0, 0, null, null, 1, 777);
        check.equal(Federation.id(777, 0, 0, 0), numbered, "the number asked for");
        Object[][] refusals = {{"numbered", 0L, 0L}, {"big", 70000L, 0L}, {"one", 0L, 1L}, {"again", 0L, 777L}};
        for (Object[] r : refusals) {
            m.clear();
            long made = ExternalInterface.jfvDBObj_new(s, m, fd, (String) r[0], (Long) r[1], 0, null, null, 1, (Long) r[2]);
            check.equal(-1, made, "refused creation of " + r[0]);
            check.that(!m.errors().isEmpty(), "the refusal of " + r[0] + " is posted");
        }
        m.clear();
        check.equal(numbered, ExternalInterface.jfvFDObj_hasDB(s, m, fd, "numbered"), "the first keeps its name");
        check.equal(-1, ExternalInterface.jfvFDObj_hasDB(s, m, fd, "big"), "nothing made");

        // Identity: valid until deleted.
        check.equal(numbered, ExternalInterface.jfvDBObj_newFromId(s, m, numbered), "newFromId of a live one");
        ExternalInterface.jfvDBObj_delete(s, m, numbered);
        check.equal(-1, ExternalInterface.jfvDBObj_newFromId(s, m, numbered), "newFromId of a deleted one");
        check.equal(-1, ExternalInterface.jfvFDObj_hasDB(s, m, fd, "numbered"), "gone by name");

        // Look-ups in the fixture's database.
        long people = Federation.id(fed.container & 0xFFFF, 0, 0, 0);
        check.that(ExternalInterface.jfvDBObj_hasContainer(s, m, people, "maps"), "hasContainer maps");
        check.that(!ExternalInterface.jfvDBObj_hasContainer(s, m, people, "nomaps"), "hasContainer of none");
        check.equal(fed.container, ExternalInterface.jfvDBObj_connectionIdForContainer(s, m, people, "maps"),
                    "the container's identifier");
        check.equal(-1, ExternalInterface.jfvDBObj_connectionIdForContainer(s, m, people, "nomaps"),
                    "no container's identifier");
        check.equal(-1, ExternalInterface.jfvDBObj_lookupObj(s, m, people, "nobody", READ), "lookupObj of none");
        check.that(!ExternalInterface.jfvDBObj_existObj(s, m, people, "nobody"), "existObj of none");
        check.that(ExternalInterface.jfvDBObj_contTypeN(s, m, people, "maps") > 0, "a container's type");
        m.clear();
        check.equal(0, ExternalInterface.jfvDBObj_contTypeN(s, m, people, "nomaps"), "no container's type: 0");
        m.clear();
        long itr = ExternalInterface.jfvDBObjContainedContItr(s, m, people, ALL_CONTAINERS);
        check.equal(ExternalInterface.jfvDBObj_numContObjs(s, m, people),
                    count(itr, i -> ExternalInterface.jItrNextCont(s, m, i)), "the containers iterated");
        ExternalInterface.jItrCloseContItr(s, m, itr);
        check.equal(-1, ExternalInterface.jfvDBObjScanPredItr(s, m, people, 1001, 0, "x ==== ("),
                    "a predicate that does not parse");
        // Iterators on an identifier that is no database: none made.
        long bad = Federation.id(0, 1, 0, 0);
        long[] refused = {ExternalInterface.jfvDBObjScanItr(s, m, bad, 1001),
                          ExternalInterface.jfvDBObjScanPredItr(s, m, bad, 1001, 0, ""),
                          ExternalInterface.jfvDBObjContainedContItr(s, m, bad, ALL_CONTAINERS)};
        for (int i = 0; i < refused.length; i++) check.equal(-1, refused[i], "iterator " + i + " on no database");
        // The kernel starts the walk over images for any number; it finds none.
        long images = ExternalInterface.jfvDBObjContainingImageItr(s, m, bad);
        check.equal(0, count(images, i -> ExternalInterface.jItrNextAP(s, m, i)), "no images of no database");
        ExternalInterface.jItrCloseAPItr(s, m, images);
        m.clear();
        itr = ExternalInterface.jfvDBObjScanItr(s, m, people, 1001);
        check.that(itr != -1 && count(itr, i -> ExternalInterface.jItrNextObj(s, m, i)) >= 1, "the scan finds greeter");
        ExternalInterface.jItrCloseObjItr(s, m, itr);
        check.that(m.errors().isEmpty(), "look-ups quiet" + Federation.describe(m));

        // Read only.
        ExternalInterface.jfvDBObj_setReadOnly(s, m, sized, true);
        check.that(ExternalInterface.jfvDBObj_isReadOnly(s, m, sized), "read only");
        ExternalInterface.jfvDBObj_setReadOnly(s, m, sized, false);
        check.that(!ExternalInterface.jfvDBObj_isReadOnly(s, m, sized), "writable again");
        // An update lock opens the database for update first; a read lock
        // does not (without a lock server the lock itself asks nothing, so
        // on a database that is not there only the open is refused).
        long missing = Federation.id(4321, 0, 0, 0);
        m.clear();
        ExternalInterface.jfvDBObj_lock(s, m, missing, 0);
        check.that(m.errors().isEmpty(), "a read lock does not open" + Federation.describe(m));
        ExternalInterface.jfvDBObj_lock(s, m, missing, 1);
        check.that(!m.errors().isEmpty() && m.errors().get(0).text.contains("update"),
                   "an update lock opens for update" + Federation.describe(m));
        m.clear();
        ExternalInterface.jfvDBObj_lock(s, m, sized, 1);
        ExternalInterface.jfvDBObj_lock(s, m, people, 0);
        check.that(m.errors().isEmpty(), "locks on databases that are there" + Federation.describe(m));
        ExternalInterface.jfvDBObj_convertObjects(s, m, people);
        check.that(m.errors().isEmpty(), "read-only flag and conversion quiet" + Federation.describe(m));
    }

    // Without data servers a database keeps one image: the questions, the
    // tie-breaker, quorum reads, view negotiation and moves work on it;
    // adding an image is refused (and the kernel then aborts the
    // transaction, so that comes last).
    static void replication(Federation fed, long fd, long bootAP, long second) {
        long beta = ExternalInterface.jfvDBObj_new(s, m, fd, "beta");
        check.that(!ExternalInterface.jfvDBObj_isReplicated(s, m, beta), "one image: not replicated");
        check.that(ExternalInterface.jfvDBObj_isAvailable(s, m, beta), "available");
        check.that(ExternalInterface.jfvDBObj_hasImageIn(s, m, beta, bootAP), "its image in the boot partition");
        check.that(ExternalInterface.jfvDBObj_isImageAvailable(s, m, beta, bootAP), "the image available");
        check.that(!ExternalInterface.jfvDBObj_hasImageIn(s, m, beta, second), "none in the second");
        ExternalInterface.jfvDBObj_setImageWeight(s, m, beta, bootAP, 5);
        check.equal(5, ExternalInterface.jfvDBObj_getImageWeight(s, m, beta, bootAP), "weight changed");
        String imagePath = ExternalInterface.jfvDBObj_getImagePathName(s, m, beta, bootAP);
        check.that(imagePath.equals(ExternalInterface.jfvDBObj_pathName(s, m, beta)), "the image's path: " + imagePath);
        check.that(ExternalInterface.jfvDBObj_getImageHostName(s, m, beta, bootAP)
                       .equals(ExternalInterface.jfvDBObj_hostName(s, m, beta)), "the image's host");
        check.that(ExternalInterface.jfvDBObj_getImageFileName(s, m, beta, bootAP)
                       .equals(ExternalInterface.jfvDBObj_fileName(s, m, beta)), "the image's file");
        long itr = ExternalInterface.jfvDBObjContainingImageItr(s, m, beta);
        check.that(itr != -1, "the images iterator");
        long found = -1;
        while (ExternalInterface.jItrNextAP(s, m, itr)) found = ExternalInterface.jItrId(s, m, itr);
        check.equal(bootAP, found, "the boot partition holds the only image");
        ExternalInterface.jItrCloseAPItr(s, m, itr);
        check.that(m.errors().isEmpty(), "image questions quiet" + Federation.describe(m));

        // The tie-breaker: none at first, none after clearing.
        check.equal(-1, ExternalInterface.jfvDBObj_getTieBreaker(s, m, beta), "no tie-breaker");
        ExternalInterface.jfvDBObj_clearTieBreaker(s, m, beta);
        check.equal(-1, ExternalInterface.jfvDBObj_getTieBreaker(s, m, beta), "none after clearing");
        m.clear();
        ExternalInterface.jfvDBObj_setTieBreaker(s, m, beta, bootAP);
        check.that(!m.errors().isEmpty(), "the image's own partition cannot break ties");
        check.equal(-1, ExternalInterface.jfvDBObj_getTieBreaker(s, m, beta), "still none");
        m.clear();

        // Reads without quorum: the switch both ways; the question uses
        // the number's bits only.
        check.that(!ExternalInterface.jfvDBObj_allowNonQuorumRead(s, m, beta), "not allowed at first");
        ExternalInterface.jfvDBObj_allowNonQuorumRead(s, m, beta, true);
        check.that(ExternalInterface.jfvDBObj_allowNonQuorumRead(s, m, beta), "allowed");
        ExternalInterface.jfvDBObj_allowNonQuorumRead(s, m, beta, false);
        check.that(!ExternalInterface.jfvDBObj_allowNonQuorumRead(s, m, beta), "forbidden again");
        check.that(!ExternalInterface.jfvDBObj_isNonQuorumRead(s, m, beta | 0x7FFF000000000000L),
                   "not read without quorum");
        check.that(m.errors().isEmpty(), "quorum switches quiet" + Federation.describe(m));

        // View negotiation: quiet on a database of one image; a database
        // that is not there throws after the line is printed.
        ExternalInterface.jfvDBObj_negotiateDBView(s, m, beta, true);
        check.that(m.errors().isEmpty(), "negotiated" + Federation.describe(m));
        String thrown = null;
        try {
            ExternalInterface.jfvDBObj_negotiateDBView(s, m, Federation.id(4321, 0, 0, 0), true);
        } catch (FervRuntimeException e) {
            thrown = e.getMessage();
        }
        check.that("fomNegotiateDBView failed".equals(thrown), "negotiation of no database throws: " + thrown);
        m.clear();

        // Moving a database made before this transaction to the second
        // partition and back (one made in it cannot move), the partition
        // offline and online in between.
        long people = Federation.id(fed.container & 0xFFFF, 0, 0, 0);
        ExternalInterface.jfvDBObj_changePartition(s, m, people, second);
        check.equal(second, ExternalInterface.jfvDBObj_containingPartition(s, m, people), "moved");
        itr = ExternalInterface.jfvAPObjImagesContainedItr(s, m, second);
        found = -1;
        while (ExternalInterface.jItrNextDB(s, m, itr)) found = ExternalInterface.jItrId(s, m, itr);
        check.equal(people, found, "the second holds its image");
        ExternalInterface.jItrCloseDBItr(s, m, itr);
        ExternalInterface.jfvAPObj_markOffline(s, m, second);
        check.that(ExternalInterface.jfvAPObj_isOffline(s, m, second), "offline");
        ExternalInterface.jfvAPObj_markOnline(s, m, second);
        check.that(!ExternalInterface.jfvAPObj_isOffline(s, m, second), "online");
        check.that(ExternalInterface.jfvAPObj_isAvailable(s, m, second), "available");
        ExternalInterface.jfvDBObj_changePartition(s, m, people, bootAP);
        check.equal(bootAP, ExternalInterface.jfvDBObj_containingPartition(s, m, people), "moved back");
        ExternalInterface.jfvAPObj_returnAll(s, m, second);
        check.that(m.errors().isEmpty(), "moves, offline, online and returnAll quiet" + Federation.describe(m));

        // An image without a data server is refused: still one image.
        ExternalInterface.jfvDBObj_replicate(s, m, beta, second, "", "", 2);
        check.that(!m.errors().isEmpty(), "an image without a data server is refused");
        m.clear();
    }
}
