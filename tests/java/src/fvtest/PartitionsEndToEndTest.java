package fvtest;

import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import com.ferv.pm.fvContObjPersistor;
import com.ferv.pm.fvKeyDescPersistor;
import java.util.ArrayList;
import java.util.List;

/**
 * Relationships, storage wrappers and an index across three virtual
 * machines on a federation with two partitions. The first makes the second
 * partition and a database in it with two containers, 80 RSource and 20
 * RTarget objects linked to-many both ways (many4 / back4) and through an
 * inline to-one end (s3one, full identifiers: the targets lie in another container), and a unique index of a database key
 * description over RSource.label; it commits. The second iterates the
 * relationships with and without a predicate and finds sources through the
 * index. The third marks the second partition offline and online again
 * (with the database open and offline partitions honoured), and hands a container's control to
 * the first partition and back.
 *   PartitionsEndToEndTest FIXTURE                       (the driver)
 *   PartitionsEndToEndTest step DIR GREETER SOURCE TARGET create|read|admin
 */
public final class PartitionsEndToEndTest {
    static final int SOURCES = 80, TARGETS = 20;
    static final int READ = 1, UPDATE = 2;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("step")) {
            step(args);
            return;
        }
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0], "relationships");
        String[] common = {of.fed.dir.toString(), Long.toString(of.fed.greeter),
                           Long.toString(of.type("RSource")), Long.toString(of.type("RTarget"))};
        String created = run("create", common);
        check.that(created.contains("created " + SOURCES + " " + TARGETS), "the first machine committed");
        String read = run("read", common);
        check.that(read.contains("links " + (2 * SOURCES)), "every to-many link iterated");
        check.that(read.contains("matching " + (SOURCES / TARGETS * 4)), "the predicate keeps the matching targets");
        check.that(read.contains("back " + (2 * SOURCES)), "every inverse link iterated");
        check.that(read.contains("inline " + SOURCES), "every inline end read");
        check.that(read.contains("indexed 1 42"), "label 42 found through the index");
        String admin = run("admin", common);
        check.that(admin.contains("marked offline"), "the second partition offline");
        check.that(admin.contains("marked online"), "and online again");
        check.that(admin.contains("\navailable\n"), "the database available before");
        check.that(admin.contains("online available"), "online: available again");
        check.that(admin.contains("transferred returned"), "control handed over and back");
        for (String out : new String[] {created, read, admin}) {
            check.that(!out.contains("JNI misuse reported"), "no JNI misuse in a step");
            check.that(!out.contains("errors"), "no kernel errors in a step");
        }
        of.fed.remove();
        check.finish();
    }

    /** Runs a step in a virtual machine of its own; its output. */
    static String run(String what, String[] common) throws Exception {
        List<String> args = new ArrayList<>(List.of("step"));
        args.addAll(List.of(common));
        args.add(what);
        return Steps.run(what, Steps.jvm(PartitionsEndToEndTest.class, args.toArray(new String[0])));
    }

    static int s;
    static ErrorManager m;
    static long trans, fd;

    static void begin(String boot, int mode) {
        trans = ExternalInterface.jfvTrans(s, m);
        // Without multiple readers: a partition cannot be made in a
        // transaction whose federation is read while written.
        ExternalInterface.jfvTrans_begin(s, m, trans, READ, -12753, 1);
        fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, boot, mode, false);
    }

    static void commit() {
        ExternalInterface.jfvTrans_commit(s, m, trans);
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
    }

    static void report(String what) {
        System.out.println(m.errors().isEmpty() ? what : what + " errors" + Federation.describe(m));
        m.clear();
    }

    static List<Long> walk(long itr) {
        List<Long> ids = new ArrayList<>();
        if (itr == -1) return ids;
        while (ExternalInterface.jItrNextObj(s, m, itr)) ids.add(ExternalInterface.jItrId(s, m, itr));
        ExternalInterface.jItrCloseObjItr(s, m, itr);
        return ids;
    }

    static ToManyRelationship many(Object owner, String field) throws Exception {
        return (ToManyRelationship) owner.getClass().getField(field).get(owner);
    }

    static ToOneRelationship one(Object owner, String field) throws Exception {
        return (ToOneRelationship) owner.getClass().getField(field).get(owner);
    }

    static void step(String[] args) throws Exception {
        Federation fed = Federation.existing(java.nio.file.Path.of(args[1]), 0, Long.parseLong(args[2]));
        long greeter = Long.parseLong(args[2]);
        long sourceType = Long.parseLong(args[3]), targetType = Long.parseLong(args[4]);
        String what = args[5];
        s = Federation.session(false);
        m = new ErrorManager();
        String dir = fed.dir.toString();

        if (what.equals("create")) {
            // The second partition and a database, then the database moved
            // into it (a database moves once it is committed).
            begin(fed.boot, UPDATE);
            long second = ExternalInterface.jfvAPObj(s, m, fd, "second", "", null, dir + "/second.fdb");
            report("partition " + second);
            commit();
            report("partition committed");
            begin(fed.boot, UPDATE);
            long db = ExternalInterface.jfvDBObj_new(s, m, fd, "linked");
            commit();
            report("database " + db);
            begin(fed.boot, UPDATE);
            ExternalInterface.jfvDBObj_changePartition(s, m, db, second);
            commit();
            report("moved");

            begin(fed.boot, UPDATE);
            fvContObjPersistor sources = fvContObjPersistor.create(s, m, db, 1002, "sources", 1, 0, 0);
            fvContObjPersistor targets = fvContObjPersistor.create(s, m, db, 1002, "targets", 1, 0, 0);
            ObjectPersistor ps = new ObjectPersistor(s, m, sources.id);
            ps.register(RSource.class, "RSource", sourceType);
            ps.register(RTarget.class, "RTarget", targetType);
            ObjectPersistor pt = new ObjectPersistor(s, m, targets.id);
            pt.register(RSource.class, "RSource", sourceType);
            pt.register(RTarget.class, "RTarget", targetType);
            long[] t = new long[TARGETS];
            for (int i = 0; i < TARGETS; i++) {
                RTarget target = new RTarget(i);
                t[i] = pt.store(target);
            }
            for (int i = 0; i < SOURCES; i++) {
                RSource source = new RSource();
                source.label = i;
                long id = ps.store(source);
                ps.populateRelationships(source);
                many(source, "many4").toManyManager.add(s, m, id, t[i % TARGETS]);
                many(source, "many4").toManyManager.add(s, m, id, t[(i + 1) % TARGETS]);
                one(source, "s3one").toOneManager.set(s, m, id, t[i % TARGETS]);
            }
            fvKeyDescPersistor byLabel = fvKeyDescPersistor.inDatabase(s, m, db, (int) sourceType, true);
            byLabel.addField(byLabel.newField("label"));
            boolean indexed = byLabel.createIndexInDatabase(db);
            ps.close();
            pt.close();
            commit();
            report("created " + SOURCES + " " + TARGETS + (indexed ? "" : " no index"));
        } else if (what.equals("read")) {
            ExternalInterface.jSessionPersistor_fvUseIndex(s, m, true);
            begin(fed.boot, READ);
            long db = ExternalInterface.jfvFDObj_hasDB(s, m, fd, "linked");
            long sources = ExternalInterface.jfvDBObj_connectionIdForContainer(s, m, db, "sources");
            ObjectPersistor p = new ObjectPersistor(s, m, greeter);
            p.register(RSource.class, "RSource", sourceType);
            p.register(RTarget.class, "RTarget", targetType);
            int links = 0, matching = 0, inline = 0, back = 0;
            java.util.Set<Long> targetsSeen = new java.util.TreeSet<>();
            for (long id : walk(ExternalInterface.jfvContObjScanItr(s, m, sources, sourceType))) {
                RSource r = (RSource) p.fetch(id);
                p.populateRelationships(r);
                List<Long> to = walk(many(r, "many4").toManyManager.iterator(s, m, id));
                links += to.size();
                targetsSeen.addAll(to);
                // Targets 0 and 1 (tags below 2): two links of a source whose
                // label is 0 modulo 20, one of those at 1 and 19.
                matching += walk(many(r, "many4").toManyManager.iterator(s, m, id, 0, "tag < 2")).size();
                long t = one(r, "s3one").toOneManager.get(s, m, id);
                if (t != -1 && to.contains(t)) inline++;
            }
            for (long t : targetsSeen) {
                RTarget target = (RTarget) p.fetch(t);
                p.populateRelationships(target);
                back += walk(many(target, "back4").toManyManager.iterator(s, m, t)).size();
            }
            List<Long> found = walk(ExternalInterface.jfvDBObjScanPredItr(s, m, db, sourceType, 0, "label == 42"));
            int label = found.size() == 1 ? ((RSource) p.fetch(found.get(0))).label : -1;
            p.close();
            commit();
            report("links " + links + "\nmatching " + matching + "\nback " + back + "\ninline " + inline
                   + "\nindexed " + found.size() + " " + label);
        } else {
            // Offline partitions are honoured: their databases are not
            // available.
            ExternalInterface.jSessionPersistor_fvSetOfflineMode(s, m, 1);
            begin(fed.boot, UPDATE);
            long db = ExternalInterface.jfvFDObj_hasDB(s, m, fd, "linked");
            long second = ExternalInterface.jfvFDObj_hasAP(s, m, fd, "second");
            long first = ExternalInterface.jfvFDObj_bootAP(s, m, fd);
            // A database the session has not opened counts as available:
            // it is opened for read first.
            long box = ExternalInterface.jfvDBObj_connectionIdForContainer(s, m, db, "sources");
            ExternalInterface.jfvContObj_lockNoProp(s, m, box, 0);
            boolean before = ExternalInterface.jfvDBObj_isAvailable(s, m, db);
            ExternalInterface.jfvAPObj_markOffline(s, m, second);
            boolean off = ExternalInterface.jfvDBObj_isAvailable(s, m, db);
            boolean marked = ExternalInterface.jfvAPObj_isOffline(s, m, second);
            ExternalInterface.jfvAPObj_markOnline(s, m, second);
            boolean on = ExternalInterface.jfvDBObj_isAvailable(s, m, db);
            boolean unmarked = !ExternalInterface.jfvAPObj_isOffline(s, m, second);
            System.out.println((marked ? "marked offline" : "not marked") + "\n"
                               + (unmarked ? "marked online" : "still offline"));
            System.out.println((before ? "available" : "unavailable") + "\n"
                               + (off ? "offline available" : "offline unavailable") + "\n"
                               + (on ? "online available" : "online unavailable"));
            m.clear();
            fvContObjPersistor sources = new fvContObjPersistor(
                s, m, ExternalInterface.jfvDBObj_connectionIdForContainer(s, m, db, "sources"));
            sources.transferControl(first);
            boolean transferred = sources.controlledBy() == first;
            sources.returnControl();
            long after = sources.controlledBy();
            boolean returned = after == -1 || after == second;
            commit();
            report((transferred ? "transferred" : "not transferred " + sources.controlledBy()) + " "
                   + (returned ? "returned" : "not returned " + after));
        }
        ExternalInterface.jSessionPersistor_fvTermContext(s, new ErrorManager());
    }
}
