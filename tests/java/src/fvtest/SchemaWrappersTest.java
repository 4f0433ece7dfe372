package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.tmi.FtiBasicDesc;
import com.ferv.pm.tmi.FtiBiAssocDesc;
import com.ferv.pm.tmi.FtiEmbeddedDesc;
import com.ferv.pm.tmi.FtiMethodDesc;
import com.ferv.pm.tmi.FtiUniAssocDesc;
import com.ferv.pm.tmi.FtiVArrayStructDesc;

/**
 * The schema natives from Java, on the object federation with the schema
 * "Shop" (number 20, class numbers from 12): member descriptors made and
 * read, a class created in the schema and its members inserted by name
 * and id, the refusals of a plainly updated description, deletion, typed
 * look-ups, a new version and its class number, member annotations, and
 * the running type tables through an update list.
 *   SchemaWrappersTest FIXTURE
 */
public final class SchemaWrappersTest {
    static final int READ = 1, UPDATE = 2;
    static final int INT32 = 6, PUBLIC = 1, OBJECT_CLASS = 1001;

    static Check check = new Check();
    static int s;

    public static void main(String[] args) throws Exception {
        ObjectFederation of = ObjectFederation.make(args[0], "shop");
        s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, UPDATE);
        descriptors(of);
        long cart = classes(o.m);
        annotations(cart);
        o.commit();
        runningSchema(of, cart);
        o.close();
        of.fed.remove(s);
        check.finish();
    }

    static long basic(ErrorManager m, FtiBasicDesc self, String name) {
        return ExternalInterface.jFtiBasicDesc_create(s, m, self, name, INT32, 0, PUBLIC, 0, false);
    }

    static void closeBasic(ErrorManager m, long d) {
        ExternalInterface.jFtiBasicDesc_close(s, m, d, null, 0);
    }

    static long method(ErrorManager m, String name) {
        return ExternalInterface.jFtiMethodDesc_create(s, m, new FtiMethodDesc(), name, 0, PUBLIC, 0, false);
    }

    /** Descriptors made in Java: their values, and the defaults the kernel gives them. */
    static void descriptors(ObjectFederation of) {
        ErrorManager m = new ErrorManager();
        FtiBasicDesc self = new FtiBasicDesc();
        long b = ExternalInterface.jFtiBasicDesc_create(s, m, self, "count", INT32, 4, PUBLIC, 7, true);
        check.that(self.memberNamePtr != 0, "memberNamePtr set");
        check.that("count".equals(ExternalInterface.jFtiAbstractMember_memberName(s, m, b)), "basic name");
        check.equal(1, ExternalInterface.jFtiAbstractMember_memberType(s, m, b), "basic kind");
        check.equal(INT32, ExternalInterface.jFtiBasicDesc_baseType(s, m, b), "base type");
        check.equal(4, ExternalInterface.jFtiBasicDesc_arraySize(s, m, b), "array size");
        check.equal(7, ExternalInterface.jFtiAbstractMember_memberID(s, m, b), "member id");
        check.that(ExternalInterface.jFtiAbstractMember_isInternal(s, m, b), "internal");
        check.that(ExternalInterface.jFtiAbstractMember_isPhysical(s, m, b), "basic physical");
        check.equal(-1, ExternalInterface.jFtiAbstractMember_position(s, m, b), "position -1 until inserted");
        closeBasic(m, b);

        // An embedded member of a class that is not there: shape and class 0.
        FtiEmbeddedDesc e = new FtiEmbeddedDesc();
        long lost = ExternalInterface.jFtiEmbeddedDesc_create(s, m, e, "lost", 0x0014_7777L, false, 0, PUBLIC, 0, false);
        check.equal(0, ExternalInterface.jFtiEmbeddedDesc_embeddedShape(s, m, lost), "unknown class: shape 0");
        check.equal(0, ExternalInterface.jFtiEmbeddedDesc_embeddedClass(s, m, lost), "unknown class: class 0");
        ExternalInterface.jFtiEmbeddedDesc_close(s, m, lost);
        // One of a class that is: its shape, and back its class number.
        long item = of.type("JItem");
        long found = ExternalInterface.jFtiEmbeddedDesc_create(s, m, new FtiEmbeddedDesc(), "it", item, false, 3, PUBLIC, 0, false);
        check.equal(item, ExternalInterface.jFtiEmbeddedDesc_embeddedShape(s, m, found), "JItem's shape");
        check.equal(item, ExternalInterface.jFtiEmbeddedDesc_embeddedClass(s, m, found), "JItem's class");
        check.equal(3, ExternalInterface.jFtiEmbeddedDesc_arraySize(s, m, found), "embedded array size");
        ExternalInterface.jFtiEmbeddedDesc_close(s, m, found);
        long elements = ExternalInterface.jFtiVArrayStructDesc_create(s, m, new FtiVArrayStructDesc(), "els", item, 2, true, 0, PUBLIC, 0, false);
        check.equal(item, ExternalInterface.jFtiVArrayStructDesc_elementClass(s, m, elements), "element class");
        check.that(ExternalInterface.jFtiVArrayDesc_isLVArray(s, m, elements), "LVArray");
        check.equal(2, ExternalInterface.jFtiVArrayDesc_elementArraySize(s, m, elements), "element array size");
        ExternalInterface.jFtiVArrayStructDesc_close(s, m, elements);

        // A uni-association is not defined and encodes 0; modes are signed.
        long uni = ExternalInterface.jFtiUniAssocDesc_create(s, m, new FtiUniAssocDesc(), "to", 0, item, true,
                                                             (byte) -3, (byte) 1, (byte) 0, (byte) 2, (byte) 0, PUBLIC, 0, false);
        check.that(!ExternalInterface.jFtiAssocDesc_isDefined(s, m, uni), "uni-association not defined");
        check.equal(0, ExternalInterface.jFtiAssocDesc_encodedAssocNum(s, m, uni), "encoded 0");
        check.equal(-3, ExternalInterface.jFtiAssocDesc_inlineMode(s, m, uni), "inline mode -3");
        check.equal(item, ExternalInterface.jFtiAssocDesc_otherClass(s, m, uni), "other class");
        check.that(ExternalInterface.jFtiAssocDesc_toMany(s, m, uni), "to-many");
        check.equal(2, ExternalInterface.jFtiAssocDesc_propagation(s, m, uni), "propagation");
        check.that(ExternalInterface.jFtiAbstractMember_isPhysical(s, m, uni), "inline: physical");
        ExternalInterface.jFtiUniAssocDesc_close(s, m, uni);
        long bi = ExternalInterface.jFtiBiAssocDesc_create(s, m, new FtiBiAssocDesc(), "pair", 5, item, true, 9, 1, false, true,
                                                           (byte) 0, (byte) 0, (byte) 0, (byte) 0, (byte) 1, PUBLIC, 0, false);
        check.equal(1, ExternalInterface.jftiBiAssocDesc_direction(s, m, bi), "direction");
        check.equal(9, ExternalInterface.jFtiBiAssocDesc_otherMember(s, m, bi), "other member");
        check.that(ExternalInterface.jFtiBiAssocDesc_otherToMany(s, m, bi), "other to-many");
        check.equal(5, ExternalInterface.jFtiAssocDesc_assocNum(s, m, bi), "association number");
        check.equal(0, ExternalInterface.jFtiAssocDesc_encodedAssocNum(s, m, bi), "bi encoded 0");
        check.that(!ExternalInterface.jFtiAbstractMember_isPhysical(s, m, bi), "not inline: not physical");
        ExternalInterface.jFtiBiAssocDesc_close(s, m, bi);

        long plain = ExternalInterface.jFtiAbstractMember_new(s, m);
        check.that("<UNKNOWN>".equals(ExternalInterface.jFtiAbstractMember_memberName(s, m, plain)), "kind 0 name");
        check.equal(0, ExternalInterface.jFtiAbstractMember_memberType(s, m, plain), "kind 0");
        check.that(m.errors().isEmpty(), "descriptors without errors" + Federation.describe(m));
    }

    /** The name of the member at a position. */
    static String nameAt(ErrorManager m, long c, int position) {
        return ExternalInterface.jFtiAbstractMember_memberName(s, m, ExternalInterface.jFtiClass_memberPos(s, m, c, position));
    }

    static String names(ErrorManager m, long c) {
        StringBuilder b = new StringBuilder();
        long n = ExternalInterface.jFtiClass_memberCount(s, m, c);
        for (int i = 0; i < n; i++) b.append(i == 0 ? "" : ",").append(nameAt(m, c, i));
        return b.toString();
    }

    interface Refusal {
        long call(ErrorManager m);
    }

    /**
     * Bad input on the read-open schema Shop: each is answered 0 (the number
     * natives with the kernel's error; a find that finds nothing leaves the
     * kernel's pending warning and calls no handler), and the schema's
     * counters and the handle stay as they were.
     */
    static void refusals(long schema) {
        long classes = ExternalInterface.jFtiSchemaRef_currentClassNumber(s, new ErrorManager(), schema);
        long assocs = ExternalInterface.jFtiSchemaRef_currentAssocNumber(s, new ErrorManager(), schema);
        long c = ExternalInterface.jFtiClassRef_new(s, new ErrorManager());
        long other = ExternalInterface.jFtiSchemaRef_new(s, new ErrorManager());
        Object[][] cases = {
            {"an unknown schema name", false,
             (Refusal) m -> ExternalInterface.jFtiSchemaRef_findName(s, m, other, "NoSuchSchema", READ)},
            {"an unknown schema number", false,
             (Refusal) m -> ExternalInterface.jFtiSchemaRef_findNumber(s, m, other, 99L << 16 | 1, READ)},
            {"an unknown class name", false,
             (Refusal) m -> ExternalInterface.jFtiClassRef_findName(s, m, c, schema, "NoSuchClass", 0, READ)},
            {"an unknown class number", false,
             (Refusal) m -> ExternalInterface.jFtiClassRef_findNumber(s, m, c, schema, 20L << 16 | 999, READ)},
            {"an unknown full name", false,
             (Refusal) m -> ExternalInterface.jFtiClassRef_findNameNoSchema(s, m, c, "Shop/NoSuchClass%1")},
            {"the next class number of a read-open schema", true,
             (Refusal) m -> ExternalInterface.jFtiSchemaRef_nextClassNumber(s, m, schema, 0)},
        };
        for (Object[] k : cases) {
            ErrorManager m = new ErrorManager();
            check.equal(0, ((Refusal) k[2]).call(m), k[0] + " refused");
            if ((Boolean) k[1]) check.that(!m.errors().isEmpty(), k[0] + ": the kernel's error");
        }
        ErrorManager m = new ErrorManager();
        check.equal(classes, ExternalInterface.jFtiSchemaRef_currentClassNumber(s, m, schema), "class numbers untouched");
        check.equal(assocs, ExternalInterface.jFtiSchemaRef_currentAssocNumber(s, m, schema), "association numbers untouched");
        check.that("Shop".equals(ExternalInterface.jFtiSchemaRef_schemaName(s, m, schema)), "the handle still names Shop");
        check.that(m.errors().isEmpty(), "reads after the refusals" + Federation.describe(m));
        ExternalInterface.jFtiClassRef_close(s, m, c);
        ExternalInterface.jFtiSchemaRef_close(s, m, other);
    }

    /** A class in schema Shop; answers its class number. */
    static long classes(ErrorManager outer) {
        ErrorManager m = new ErrorManager();
        long schema = ExternalInterface.jFtiSchemaRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiSchemaRef_findName(s, m, schema, "Shop", READ), "Shop found");
        check.that("Shop".equals(ExternalInterface.jFtiSchemaRef_schemaName(s, m, schema)), "schemaName");
        check.equal(20, ExternalInterface.jFtiSchemaRef_schemaNumber(s, m, schema), "schemaNumber");
        // Read-open: numbers refused with the kernel's error.
        check.equal(0, ExternalInterface.jFtiSchemaRef_nextAssocNumber(s, m, schema, 0), "nextAssocNumber refused");
        check.that(!m.errors().isEmpty(), "the refusal's error");
        long before = ExternalInterface.jFtiSchemaRef_currentClassNumber(s, m, schema);
        refusals(schema);

        m = new ErrorManager();
        long c = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_create(s, m, c, schema, "Cart", 0, false), "Cart created" + Federation.describe(m));
        long number = ExternalInterface.jFtiClass_classNumber(s, m, c);
        check.equal(20L << 16 | before, number, "the schema's next class number");
        check.that(ExternalInterface.jFtiSchemaRef_currentClassNumber(s, m, schema) > before, "the counter moved");
        check.equal(number, ExternalInterface.jFtiClass_shapeNumber(s, m, c), "one version: class number = shape");
        long base = ExternalInterface.jFtiEmbeddedDesc_create(s, m, new FtiEmbeddedDesc(), "fvObj", OBJECT_CLASS, true, 0, PUBLIC, 0, false);
        check.equal(1, ExternalInterface.jFtiClass_addMemberAfterID(s, m, c, base, 0), "base inserted" + Federation.describe(m));
        ExternalInterface.jFtiEmbeddedDesc_close(s, m, base);

        // Insertion by name and id: a name or id not found, and id 0 before, go first; id 0 after, last.
        String[][] steps = {
            {"AfterID", "0", "a", "fvObj,a"},
            {"BeforeName", "nothere", "b", "b,fvObj,a"},
            {"AfterName", "nothere", "c", "c,b,fvObj,a"},
            {"BeforeID", "0", "d", "d,c,b,fvObj,a"},
            {"AfterName", "b", "e", "d,c,b,e,fvObj,a"},
            {"AfterID", "0", "f", "d,c,b,e,fvObj,a,f"},
            {"BeforeID", "999", "g", "g,d,c,b,e,fvObj,a,f"},
        };
        for (String[] step : steps) {
            FtiBasicDesc self = new FtiBasicDesc();
            long d = basic(m, self, step[2]);
            int r;
            switch (step[0]) {
                case "AfterID": r = ExternalInterface.jFtiClass_addMemberAfterID(s, m, c, d, Long.parseLong(step[1])); break;
                case "BeforeID": r = ExternalInterface.jFtiClass_addMemberBeforeID(s, m, c, d, Long.parseLong(step[1])); break;
                case "AfterName": r = ExternalInterface.jFtiClass_addMemberAfterName(s, m, c, d, step[1]); break;
                default: r = ExternalInterface.jFtiClass_addMemberBeforeName(s, m, c, d, step[1]); break;
            }
            check.equal(1, r, step[0] + " " + step[1] + " inserts " + step[2]);
            check.that(step[3].equals(names(m, c)), step[0] + " " + step[1] + ": " + names(m, c));
            check.equal(java.util.Arrays.asList(step[3].split(",")).indexOf(step[2]),
                        ExternalInterface.jFtiAbstractMember_position(s, m, d), "the position written back");
            check.that(ExternalInterface.jFtiAbstractMember_memberID(s, m, d) != 0, "an id written back");
            closeBasic(m, d);
        }
        long count = ExternalInterface.jFtiClass_memberCount(s, m, c);
        check.equal(8, count, "eight members");
        check.equal(0, ExternalInterface.jFtiClass_memberTypePos(s, m, c, -1), "memberTypePos(-1)");
        check.equal(0, ExternalInterface.jFtiClass_memberTypePos(s, m, c, (int) count), "memberTypePos(count)");
        check.equal(1, ExternalInterface.jFtiClass_memberTypeName(s, m, c, "a"), "memberTypeName");
        check.equal(2, ExternalInterface.jFtiClass_memberTypeName(s, m, c, "fvObj"), "embedded kind");
        check.equal(0, ExternalInterface.jFtiClass_memberTypeName(s, m, c, "zz"), "unknown name: 0");
        m = new ErrorManager();
        // A look-up of the wrong kind gives the shared invalid descriptor.
        long wrong = ExternalInterface.jFtiClass_basicDescName(s, m, c, "fvObj");
        check.that(wrong != 0, "never 0");
        check.that("<UNKNOWN>".equals(ExternalInterface.jFtiAbstractMember_memberName(s, m, wrong)), "basicDescName of an embedded member");
        long a = ExternalInterface.jFtiClass_basicDescName(s, m, c, "a");
        long aId = ExternalInterface.jFtiAbstractMember_memberID(s, m, a);
        check.equal(a, ExternalInterface.jFtiClass_basicDescID(s, m, c, aId), "by id the same descriptor");
        check.equal(1, ExternalInterface.jFtiClass_memberTypeID(s, m, c, aId), "memberTypeID");
        long embedded = ExternalInterface.jFtiClass_embeddedDescPos(s, m, c, 5);
        check.equal(0, ExternalInterface.jFtiEmbeddedDesc_embeddedClass(s, m, ExternalInterface.jFtiClass_embeddedDescPos(s, m, c, 4)),
                    "a basic member asked as embedded: 0");
        check.equal(OBJECT_CLASS, ExternalInterface.jFtiEmbeddedDesc_embeddedClass(s, m, embedded), "looked-up embedded class");
        check.that(ExternalInterface.jFtiEmbeddedDesc_isSuperClass(s, m, embedded), "base class");
        // Deletion is not supported: 0, nothing changes, also for a member that exists.
        m = new ErrorManager();
        check.equal(0, ExternalInterface.jFtiClass_deleteMemberID(s, m, c, aId), "deleteMemberID 0");
        check.equal(0, ExternalInterface.jFtiClass_deleteMemberName(s, m, c, "b"), "deleteMemberName 0");
        check.that(!m.errors().isEmpty(), "deletion warned");
        check.equal(8, ExternalInterface.jFtiClass_memberCount(s, m, c), "count unchanged");
        check.equal(2, ExternalInterface.jFtiClass_classType(s, m, c), "persistent from its base");
        ExternalInterface.jFtiClass_setNonPersistent(s, m, c);
        check.equal(2, ExternalInterface.jFtiClass_classType(s, m, c), "setNonPersistent leaves 2");
        check.that("Shop/Cart%1".equals(ExternalInterface.jFtiClass_fullName(s, m, c)), "fullName " + ExternalInterface.jFtiClass_fullName(s, m, c));
        ExternalInterface.jFtiClass_updateMemberVisibility(s, m, c, aId, 2);
        check.equal(2, ExternalInterface.jFtiAbstractMember_visibility(s, m, ExternalInterface.jFtiClass_basicDescID(s, m, c, aId)), "visibility changed");
        check.equal(1, ExternalInterface.jFtiClassRef_save(s, m, c), "saved" + Federation.describe(m));
        ExternalInterface.jFtiClassRef_close(s, m, c);
        ExternalInterface.jFtiClassRef_close(s, m, 0);

        // Opened for plain update: a method appended, a basic member refused.
        m = new ErrorManager();
        long u = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_findName(s, m, u, schema, "Cart", 0, UPDATE), "found for update");
        long run = method(m, "run");
        check.equal(1, ExternalInterface.jFtiClass_addMemberAfterID(s, m, u, run, 0), "a method accepted" + Federation.describe(m));
        check.equal(8, ExternalInterface.jFtiAbstractMember_position(s, m, run), "appended");
        ExternalInterface.jFtiMethodDesc_close(s, m, run);
        long late = basic(m, new FtiBasicDesc(), "late");
        check.equal(0, ExternalInterface.jFtiClass_addMemberAfterID(s, m, u, late, 0), "a basic member refused");
        check.that(!m.errors().isEmpty(), "versioning required");
        check.equal(9, ExternalInterface.jFtiClass_memberCount(s, m, u), "nothing more inserted");
        check.equal(-1, ExternalInterface.jFtiAbstractMember_position(s, m, late), "the refused one has no position");
        closeBasic(m, late);
        // The setters run without a frame: session and manager are not looked at.
        ExternalInterface.jFtiClass_markMustBePersistent(-1, null, u, true);
        check.that(ExternalInterface.jFtiClass_mustBePersistent(s, m, u), "markMustBePersistent");
        ExternalInterface.jFtiClass_markMustBePersistent(-1, null, u, false);
        check.that(!ExternalInterface.jFtiClass_mustBePersistent(s, m, u), "and back");
        ExternalInterface.jFtiClassRef_close(s, m, u);

        // A new version keeps the class number of the schema's number scope.
        m = new ErrorManager();
        long v = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_change(s, m, v, number, schema), "a new version" + Federation.describe(m));
        long shape2 = ExternalInterface.jFtiClass_shapeNumber(s, m, v);
        check.that(shape2 != number, "a new shape");
        check.equal(number, ExternalInterface.jFtiClass_classNumber(s, m, v), "class number kept");
        check.equal(20L << 16 | 12, number, "named 0000000012 in schema 20: 1310732");
        check.equal(1, ExternalInterface.jFtiClassRef_setChangeBase(s, m, v, 1, OBJECT_CLASS, true), "a base-class change recorded" + Federation.describe(m));
        // Unlike the plainly updated description, the new version takes a member that needs room.
        long added = basic(m, new FtiBasicDesc(), "added");
        check.equal(1, ExternalInterface.jFtiClass_addMemberAfterID(s, m, v, added, 0), "the new version takes a basic member" + Federation.describe(m));
        check.equal(ExternalInterface.jFtiClass_memberCount(s, m, v) - 1, ExternalInterface.jFtiAbstractMember_position(s, m, added), "appended to the new version");
        closeBasic(m, added);
        ExternalInterface.jFtiClassRef_close(s, m, v);

        // Found again by number, by shape and by full name; properties of the first version.
        long f = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_findShape(s, m, f, number), "findShape");
        check.that("Cart".equals(ExternalInterface.jFtiClass_className(s, m, f)), "className");
        check.equal(9, ExternalInterface.jFtiClass_highestID(s, m, f), "highestID");
        check.that(ExternalInterface.jFtiClass_isPersistent(s, m, f), "isPersistent");
        check.that(!ExternalInterface.jFtiClass_isUndefined(s, m, f), "defined");
        check.that(ExternalInterface.jFtiClass_size(s, m, f) == 0 || ExternalInterface.jFtiClass_alignment(s, m, f) > 0,
                   "an alignment wherever there is a size");
        check.equal(1, ExternalInterface.jFtiClassRef_findNumber(s, m, f, schema, number, READ), "findNumber: the newest shape");
        check.equal(shape2, ExternalInterface.jFtiClass_shapeNumber(s, m, f), "the newest shape");
        check.equal(1, ExternalInterface.jFtiClassRef_findNumberNoSchema(s, m, f, number), "findNumberNoSchema");
        String full = ExternalInterface.jFtiClass_fullName(s, m, f);
        check.equal(1, ExternalInterface.jFtiClassRef_findNameNoSchema(s, m, f, full), "findNameNoSchema " + full);
        check.that(m.errors().isEmpty(), "finds without errors" + Federation.describe(m));
        check.equal(0, ExternalInterface.jFtiClassRef_findName(s, m, f, schema, "NoSuchClass", 0, READ), "an unknown class: 0");
        ExternalInterface.jFtiClassRef_close(s, m, f);

        // Numbers are given out once the schema is open for update.
        m = new ErrorManager();
        ExternalInterface.jFtiSchemaRef_fvUpdate(s, m, schema);
        long current = ExternalInterface.jFtiSchemaRef_currentClassNumber(s, m, schema);
        long next = ExternalInterface.jFtiSchemaRef_nextClassNumber(s, m, schema, 0);
        check.equal(20L << 16 | current, next, "nextClassNumber");
        check.equal(current + 1, ExternalInterface.jFtiSchemaRef_currentClassNumber(s, m, schema), "the counter moved");
        long assoc = ExternalInterface.jFtiSchemaRef_nextAssocNumber(s, m, schema, 0);
        check.that(assoc != 0, "nextAssocNumber" + Federation.describe(m));
        check.equal(0, ExternalInterface.jFtiSchemaRef_nextClassNumber(s, m, schema, 21L << 16 | 5), "a number of another schema refused");
        ExternalInterface.jFtiSchemaRef_close(s, m, schema);
        ExternalInterface.jFtiSchemaRef_close(s, m, 0);
        check.that(outer.errors().isEmpty(), "no stray errors" + Federation.describe(outer));
        return number;
    }

    /** Annotations on the first version of the class. */
    static void annotations(long cart) {
        ErrorManager m = new ErrorManager();
        long c = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_findShape(s, m, c, cart), "the first version by its shape");
        check.equal(9, ExternalInterface.jFtiClass_memberCount(s, m, c), "its nine members");
        long third = ExternalInterface.jFtiClass_memberPos(s, m, c, 3);
        long fifth = ExternalInterface.jFtiClass_memberPos(s, m, c, 5);
        check.that("".equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, third, c)), "never annotated: \"\"");
        String[][] sets = {{"key"}, {"a", "b"}, {""}};
        for (String[] texts : sets) {
            for (String t : texts) ExternalInterface.jFtiAbstractDesc_setAnnotation(s, m, third, c, t);
            String last = texts[texts.length - 1];
            check.that(last.equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, third, c)),
                       "set " + String.join(" then ", texts) + " reads " + last);
        }
        check.that("".equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, fifth, c)), "another member untouched");
        // The longest name the kernel keeps (255 characters) reads back whole.
        String longText = "x".repeat(248) + "y";
        ExternalInterface.jFtiAbstractDesc_setAnnotation(s, m, fifth, c, longText);
        check.that(longText.equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, fifth, c)), "249 characters read back whole");
        check.that(m.errors().isEmpty(), "annotations without errors" + Federation.describe(m));
        // A text too long for a name is refused with the kernel's error and the old one stays.
        ExternalInterface.jFtiAbstractDesc_setAnnotation(s, m, fifth, c, "z".repeat(2000));
        check.that(!m.errors().isEmpty(), "2,000 characters refused");
        check.that(longText.equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, fifth, c)), "the old text kept");
        m = new ErrorManager();
        // A descriptor never inserted: "" and the naming call's error.
        long loose = basic(m, new FtiBasicDesc(), "loose");
        check.that("".equals(ExternalInterface.jFtiAbstractDesc_getAnnotation(s, m, loose, c)), "position -1 reads \"\"");
        ExternalInterface.jFtiAbstractDesc_setAnnotation(s, m, loose, c, "k");
        check.that(!m.errors().isEmpty(), "position -1 cannot be annotated");
        closeBasic(m, loose);
        ExternalInterface.jFtiClassRef_close(s, m, c);
    }

    /** A class of one version brought into the running tables by an update list and taken out again. */
    static void runningSchema(ObjectFederation of, long cart) {
        ObjectFederation.Open o = of.open(s, UPDATE);
        ErrorManager m = new ErrorManager();
        long schema = ExternalInterface.jFtiSchemaRef_new(s, m);
        ExternalInterface.jFtiSchemaRef_findName(s, m, schema, "Shop", UPDATE);
        long c = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(1, ExternalInterface.jFtiClassRef_create(s, m, c, schema, "Basket", 0, false), "Basket created");
        long base = ExternalInterface.jFtiEmbeddedDesc_create(s, m, new FtiEmbeddedDesc(), "fvObj", OBJECT_CLASS, true, 0, PUBLIC, 0, false);
        ExternalInterface.jFtiClass_addMemberAfterID(s, m, c, base, 0);
        ExternalInterface.jFtiEmbeddedDesc_close(s, m, base);
        long n = basic(m, new FtiBasicDesc(), "n");
        ExternalInterface.jFtiClass_addMemberAfterID(s, m, c, n, 0);
        closeBasic(m, n);
        long basket = ExternalInterface.jFtiClass_classNumber(s, m, c);
        ExternalInterface.jFtiClassRef_close(s, m, c);
        check.that(m.errors().isEmpty(), "Basket described" + Federation.describe(m));
        o.commit();
        o.close();

        o = of.open(s, UPDATE);
        m = new ErrorManager();
        long list = ExternalInterface.jSchemaManager_initSchemaUpdateList(s, m);
        long near = of.fed.greeter;
        long none = ExternalInterface.jfvObj_createNearObj(s, new ErrorManager(), basket, near);
        check.that(none == 0 || none == -1, "no object before the class is brought in");
        check.equal(1, ExternalInterface.jFtiExtension_updateRuntimeSchema(s, m, basket, list), "brought in" + Federation.describe(m));
        long obj = ExternalInterface.jfvObj_createNearObj(s, m, basket, near);
        check.that(obj != 0 && obj != -1, "an object of the new class" + Federation.describe(m));
        check.that(ExternalInterface.jFtiExtension_removeFromRuntimeSchema(s, m, list) != 0, "taken out" + Federation.describe(m));
        none = ExternalInterface.jfvObj_createNearObj(s, new ErrorManager(), basket, near);
        check.that(none == 0 || none == -1, "no object once it is out");
        ExternalInterface.jFtiExtension_clearUpdateList(s, m, list);
        check.equal(0, ExternalInterface.jFtiExtension_updateRuntimeSchema(s, new ErrorManager(), 20L << 16 | 999, list), "an unknown class: 0");
        // Every version of the evolved class.
        long v = ExternalInterface.jFtiClassRef_new(s, m);
        ExternalInterface.jFtiClassRef_findNumberNoSchema(s, m, v, cart);
        check.equal(1, ExternalInterface.jFtiExtension_activateEvolvedSchema(s, m, v), "Cart activated" + Federation.describe(m));
        ExternalInterface.jFtiClassRef_close(s, m, v);
        // A handle that denotes nothing: 0, and the process goes on with the next call.
        long nothing = ExternalInterface.jFtiClassRef_new(s, m);
        check.equal(0, ExternalInterface.jFtiExtension_activateEvolvedSchema(s, new ErrorManager(), nothing), "nothing to activate: 0");
        ExternalInterface.jFtiClassRef_close(s, m, nothing);
        ExternalInterface.jFtiSchemaRef_close(s, m, schema);
        o.abort();
        o.close();
    }
}
