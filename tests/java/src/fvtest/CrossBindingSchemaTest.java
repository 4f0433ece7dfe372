package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.tmi.FtiBasicDesc;
import com.ferv.pm.tmi.FtiClassRef;
import com.ferv.pm.tmi.FtiEmbeddedDesc;
import com.ferv.pm.tmi.FtiSchemaRef;
import java.util.List;

/**
 * One class through both bindings, each step a process of its own on one
 * federation: a virtual machine defines "Ledger" in schema Shop through the
 * schema wrappers (a base and five members), annotates member 3 "key" and
 * member 4 "booleanx", activates the class and commits; a Smalltalk side's
 * stand-in (fvst_tag_java_class, through libfvst) finds the class, reads its
 * members, tags member 3 Boolean and commits; a second virtual machine then
 * finds the annotation replaced by the tag, member 4's untouched, and
 * creates objects of the class.
 *   CrossBindingSchemaTest FIXTURE SMALLTALK-PROGRAM          (the driver)
 *   CrossBindingSchemaTest step DIR GREETER define|use [CLASS]
 */
public final class CrossBindingSchemaTest {
    static final int OBJECTS = 10;
    static final String SCHEMA = "Shop", CLASS = "Ledger";
    static final String[] MEMBERS = {"id", "qty", "key", "price", "note"};
    static final int OBJECT_CLASS = 1001, INT32 = 6, PUBLIC = 1;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("step")) {
            step(args);
            return;
        }
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0], "shop");
        String dir = of.fed.dir.toString(), greeter = Long.toString(of.fed.greeter);

        String defined = run("define", jvm(dir, greeter, "define", "0"));
        String number = value(defined, "defined ");
        check.that(number != null, "the class was defined");
        check.that(defined.contains("activated 1"), "the class activated in the defining process");
        check.that(defined.contains("annotations [key] [booleanx]"), "the annotations as Java wrote them");

        String tagged = run("smalltalk", List.of(args[1], of.fed.boot, SCHEMA, CLASS));
        check.that(number != null && number.equals(value(tagged, "class ")), "the Smalltalk side found the same class");
        check.that("fvObj:2,id:1,qty:1,key:1,price:1,note:1".equals(value(tagged, "members ")),
                   "the members and their kinds as Smalltalk reads them");
        // A Java annotation is no tag, not even one whose text begins with the tag's word.
        check.that("3:0 4:0".equals(value(tagged, "boolean before ")), "annotations are not tags");
        check.that("3:1 4:0".equals(value(tagged, "boolean after ")), "member 3 tagged, member 4 not");
        check.that(tagged.contains("committed\n"), "the Smalltalk side committed");

        String used = run("use", jvm(dir, greeter, "use", number == null ? "0" : number));
        // One stored name per member: the tag took the annotation's place.
        check.that(used.contains("annotation 3 [boolean] key false"), "the tag replaced the annotation");
        check.that(used.contains("annotation 4 [booleanx]"), "member 4's annotation kept");
        check.that(used.contains("created " + OBJECTS), "objects of the class created");
        for (String out : new String[] {defined, tagged, used})
            check.that(!out.contains("JNI misuse reported") && !out.contains("errors"), "a clean step");
        of.fed.remove();
        check.finish();
    }

    static String value(String out, String prefix) {
        for (String line : out.split("\n"))
            if (line.startsWith(prefix)) return line.substring(prefix.length()).trim();
        return null;
    }

    static List<String> jvm(String dir, String greeter, String what, String number) {
        return Steps.jvm(CrossBindingSchemaTest.class, "step", dir, greeter, what, number);
    }

    static String run(String what, List<String> command) throws Exception {
        return Steps.run(what, command);
    }

    static void step(String[] args) {
        Federation fed = Federation.existing(java.nio.file.Path.of(args[1]), 0, Long.parseLong(args[2]));
        String what = args[3];
        long number = Long.parseLong(args[4]);
        int s = Federation.session(false);
        ErrorManager m = new ErrorManager();
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, 2, -12753, 1);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, 2, true);
        if (what.equals("define")) {
            try (FtiSchemaRef schema = new FtiSchemaRef(s, m); FtiClassRef c = new FtiClassRef(s, m)) {
                schema.find(SCHEMA, FtiSchemaRef.UPDATE);
                c.create(schema, CLASS, 0, false);
                long base = ExternalInterface.jFtiEmbeddedDesc_create(s, m, new FtiEmbeddedDesc(), "fvObj",
                                                                      OBJECT_CLASS, true, 0, PUBLIC, 0, false);
                c.append(base);
                ExternalInterface.jFtiEmbeddedDesc_close(s, m, base);
                for (String name : MEMBERS) {
                    long d = ExternalInterface.jFtiBasicDesc_create(s, m, new FtiBasicDesc(), name, INT32, 0,
                                                                    PUBLIC, 0, false);
                    c.append(d);
                    ExternalInterface.jFtiBasicDesc_close(s, m, d, null, 0);
                }
                c.annotate(3, "key");
                c.annotate(4, "booleanx");
                System.out.println("annotations [" + c.annotation(3) + "] [" + c.annotation(4) + "]");
                c.save();
                System.out.println("activated "
                                   + ExternalInterface.jFtiExtension_activateEvolvedSchema(s, m, c.externalHandle));
                number = c.classNumber();
            }
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("defined " + number);
        } else {
            try (FtiClassRef c = new FtiClassRef(s, m)) {
                ExternalInterface.jFtiClassRef_findNumberNoSchema(s, m, c.externalHandle, number);
                System.out.println("annotation 3 [" + c.annotation(3) + "] key " + c.isAnnotatedWith(3, "key"));
                System.out.println("annotation 4 [" + c.annotation(4) + "]");
            }
            int created = 0;
            for (int i = 0; i < OBJECTS; i++) {
                long id = ExternalInterface.jfvObj_createNearObj(s, m, number, fed.greeter);
                if (id != 0 && id != -1) created++;
            }
            ExternalInterface.jfvTrans_commit(s, m, trans);
            System.out.println("created " + created);
        }
        if (!m.errors().isEmpty()) System.out.println("errors" + Federation.describe(m));
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        ExternalInterface.jSessionPersistor_fvTermContext(s, new ErrorManager());
    }
}
