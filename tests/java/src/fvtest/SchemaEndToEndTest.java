package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.tmi.FtiBasicDesc;
import com.ferv.pm.tmi.FtiClassRef;
import com.ferv.pm.tmi.FtiEmbeddedDesc;
import com.ferv.pm.tmi.FtiSchemaRef;

/**
 * A class defined from Java and used by later processes, each a virtual
 * machine of its own on one federation: the first defines the class
 * "Order" (a base and five members) in schema Shop through the schema
 * wrappers, annotates member 3 "key", activates the class and commits; the
 * second finds it by number, reads its members and the annotation, and
 * creates objects of it; the third counts them.
 *   SchemaEndToEndTest FIXTURE                          (the driver)
 *   SchemaEndToEndTest step DIR GREETER define|use|count [CLASS]
 */
public final class SchemaEndToEndTest {
    static final int OBJECTS = 10;
    static final String[] MEMBERS = {"id", "qty", "key", "price", "note"};

    public static void main(String[] args) throws Exception {
        if (args[0].equals("step")) {
            step(args);
            return;
        }
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0], "shop");
        String dir = of.fed.dir.toString(), greeter = Long.toString(of.fed.greeter);
        String defined = run(dir, greeter, "define", "0");
        String number = value(defined, "defined ");
        check.that(number != null, "the class was defined");
        check.that(defined.contains("activated 1"), "the class activated in the defining process");
        check.equal(20L << 16 | 12, number == null ? 0 : Long.parseLong(number), "Shop's first class number");
        String used = run(dir, greeter, "use", number);
        check.that(used.contains("members fvObj,id,qty,key,price,note"), "the members read back");
        check.that(used.contains("annotation 3 [key] annotated true"), "the annotation read back");
        check.that(used.contains("created " + OBJECTS), "objects of the class created");
        String counted = run(dir, greeter, "count", number);
        check.that(counted.contains("counted " + OBJECTS), "the objects found by a third process");
        for (String out : new String[] {defined, used, counted})
            check.that(!out.contains("JNI misuse reported") && !out.contains("errors"), "a clean step");
        of.fed.remove();
        check.finish();
    }

    static String value(String out, String prefix) {
        for (String line : out.split("\n"))
            if (line.startsWith(prefix)) return line.substring(prefix.length()).trim();
        return null;
    }

    static String run(String dir, String greeter, String what, String number) throws Exception {
        return Steps.run(what, Steps.jvm(SchemaEndToEndTest.class, "step", dir, greeter, what, number));
    }

    static void step(String[] args) {
        Federation fed = Federation.existing(java.nio.file.Path.of(args[1]), 0, Long.parseLong(args[2]));
        String what = args[3];
        long number = Long.parseLong(args[4]);
        int s = Federation.session(false);
        ErrorManager m = new ErrorManager();
        int mode = what.equals("count") ? 1 : 2;
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, mode, -12753, 1);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, mode, true);
        if (what.equals("define")) {
            try (FtiSchemaRef schema = new FtiSchemaRef(s, m); FtiClassRef c = new FtiClassRef(s, m)) {
                schema.find("Shop", FtiSchemaRef.UPDATE);
                c.create(schema, "Order", 0, false);
                long base = ExternalInterface.jFtiEmbeddedDesc_create(s, m, new FtiEmbeddedDesc(), "fvObj", 1001, true, 0, 1, 0, false);
                c.append(base);
                ExternalInterface.jFtiEmbeddedDesc_close(s, m, base);
                for (String name : MEMBERS) {
                    long d = ExternalInterface.jFtiBasicDesc_create(s, m, new FtiBasicDesc(), name, 6, 0, 1, 0, false);
                    c.append(d);
                    ExternalInterface.jFtiBasicDesc_close(s, m, d, null, 0);
                }
                c.annotate(3, "key");
                c.save();
                System.out.println("activated " + ExternalInterface.jFtiExtension_activateEvolvedSchema(s, m, c.externalHandle));
                number = c.classNumber();
            }
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("defined " + number);
        } else if (what.equals("use")) {
            try (FtiClassRef c = new FtiClassRef(s, m)) {
                ExternalInterface.jFtiClassRef_findNumberNoSchema(s, m, c.externalHandle, number);
                StringBuilder names = new StringBuilder();
                for (int i = 0; i < c.memberCount(); i++) names.append(i == 0 ? "" : ",").append(c.memberName(i));
                System.out.println("members " + names);
                System.out.println("annotation 3 [" + c.annotation(3) + "] annotated " + c.isAnnotatedWith(3, "key"));
            }
            int created = 0;
            for (int i = 0; i < OBJECTS; i++) {
                long id = ExternalInterface.jfvObj_createNearObj(s, m, number, fed.greeter);
                if (id != 0 && id != -1) created++;
            }
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("created " + created);
        } else {
            long itr = ExternalInterface.jDatabaseScanItr(s, m, fd, number);
            int n = 0;
            while (ExternalInterface.jItrNextObj(s, m, itr)) n++;
            ExternalInterface.jItrCloseObjItr(s, m, itr);
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("counted " + n);
        }
        if (!m.errors().isEmpty()) System.out.println("errors" + Federation.describe(m));
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        ExternalInterface.jSessionPersistor_fvTermContext(s, new ErrorManager());
    }
}
