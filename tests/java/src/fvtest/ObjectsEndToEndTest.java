package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import java.util.ArrayList;
import java.util.List;

/**
 * Java objects through separate virtual machines: the first writes 1,000
 * records (strings, SQL values, dates, arrays of one to three dimensions,
 * variable-size arrays, references among them, one cycle) and commits; the
 * second finds each by a scan of the class and compares it with the values
 * computed from its serial; the third changes every record and adds more,
 * and is killed before it commits; a fourth reads everything again and
 * finds it unchanged.
 *   ObjectsEndToEndTest FIXTURE                         (the driver)
 *   ObjectsEndToEndTest step DIR GREETER TYPE write|read|change
 */
public final class ObjectsEndToEndTest {
    static final int RECORDS = 1000;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("step")) {
            step(args);
            return;
        }
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0]);
        String[] common = {of.fed.dir.toString(), Long.toString(of.fed.greeter),
                           Long.toString(of.type("JRecord"))};
        String written = run("write", common, false);
        check.that(written.contains("written " + RECORDS), "the writer committed");
        check.that(!written.contains("JNI misuse reported"), "no JNI misuse writing");
        String read = run("read", common, false);
        check.that(read.contains("read " + RECORDS + " equal " + RECORDS), "the reader found every record: " + last(read));
        String killed = run("change", common, true);
        check.that(killed.contains("changed"), "the third machine changed everything before it was killed");
        String again = run("read", common, false);
        check.that(again.contains("read " + RECORDS + " equal " + RECORDS), "nothing changed: " + last(again));
        for (String out : new String[] {read, killed, again})
            check.that(!out.contains("JNI misuse reported"), "no JNI misuse in a step");
        of.fed.remove();
        check.finish();
    }

    static String last(String out) {
        String[] lines = out.split("\n");
        return lines[lines.length - 1];
    }

    /** Runs a step in a virtual machine of its own; killed once it prints "changed" when asked. */
    static String run(String what, String[] common, boolean kill) throws Exception {
        List<String> args = new ArrayList<>(List.of("step"));
        args.addAll(List.of(common));
        args.add(what);
        return Steps.run(what, Steps.jvm(ObjectsEndToEndTest.class, args.toArray(new String[0])),
                         kill ? "changed" : null);
    }

    static void step(String[] args) throws Exception {
        java.nio.file.Path dir = java.nio.file.Path.of(args[1]);
        long greeter = Long.parseLong(args[2]);
        long type = Long.parseLong(args[3]);
        String what = args[4];
        Federation fed = Federation.existing(dir, 0, greeter);
        int s = Federation.session(false);
        ErrorManager m = new ErrorManager();
        int mode = what.equals("read") ? 1 : 2;
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, mode, -12753, 1);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, mode, true);
        ObjectPersistor p = new ObjectPersistor(s, m, greeter);
        if (p.register(JRecord.class, "JRecord", type) == 0) throw new IllegalStateException("no class map");
        if (what.equals("write")) {
            JRecord[] records = new JRecord[RECORDS];
            for (int i = 0; i < RECORDS; i++) {
                records[i] = JRecord.of(i);
                int next = JRecord.nextOf(i, RECORDS);
                // Each refers to one stored before it; the first closes a cycle below.
                if (i > 0 && next != -1) records[i].next = records[next];
                p.store(records[i]);
            }
            records[0].next = records[JRecord.nextOf(0, RECORDS)];
            p.update(records[0]);
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println(m.errors().isEmpty() ? "written " + RECORDS : "errors" + Federation.describe(m));
        } else if (what.equals("read")) {
            int found = 0, equal = 0;
            long itr = ExternalInterface.jDatabaseScanItr(s, m, fd, type);
            List<Long> ids = new ArrayList<>();
            while (ExternalInterface.jItrNextObj(s, m, itr)) ids.add(ExternalInterface.jItrId(s, m, itr));
            ExternalInterface.jItrCloseObjItr(s, m, itr);
            for (long id : ids) {
                JRecord r = (JRecord) p.fetch(id);
                found++;
                String d = r.differences(RECORDS);
                if (d.isEmpty()) equal++;
                else if (found - equal <= 5) System.out.println("record " + r.serial + ":" + d);
            }
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("read " + found + " equal " + equal + (m.errors().isEmpty() ? "" : Federation.describe(m)));
        } else {
            long itr = ExternalInterface.jDatabaseScanItr(s, m, fd, type);
            List<Long> ids = new ArrayList<>();
            while (ExternalInterface.jItrNextObj(s, m, itr)) ids.add(ExternalInterface.jItrId(s, m, itr));
            ExternalInterface.jItrCloseObjItr(s, m, itr);
            for (long id : ids) {
                JRecord r = (JRecord) p.fetch(id);
                r.name = "changed";
                r.one = new int[] {-1};
                p.update(r);
            }
            for (int i = 0; i < 10; i++) p.store(JRecord.of(RECORDS + i));
            System.out.println("changed");
            System.out.flush();
            Thread.sleep(60_000);
        }
        System.exit(0);
    }
}
