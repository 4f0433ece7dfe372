package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.db.JavaTypeNMismatchException;
import com.ferv.db.app.ToManyRelationship;
import com.ferv.db.app.ToOneRelationship;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.ObjectPersistor;
import java.util.Arrays;
import java.util.Date;

/**
 * Class maps: Java objects written with the objects they refer to and read
 * back into fresh Java objects; the filters of reference members (exact,
 * by expression, a bad expression refused before anything is read); a read
 * of an object of another class refused; the members of a persistent base
 * class; a read that ends at a reference that cannot be opened, leaving
 * the fields after it in list order alone; a dangling reference reported
 * once; the relationship maps and fields; a short class map.
 *   ClassMapTest FIXTURE
 */
public final class ClassMapTest {
    static int s;
    static ErrorManager m;

    static JItem item(int count, short small) {
        JItem i = new JItem();
        i.count = count;
        i.small = small;
        return i;
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        ObjectFederation of = ObjectFederation.make(args[0]);
        s = Federation.session(false);
        ObjectFederation.Open o = of.open(s, ObjectFederation.UPDATE);
        m = o.m;
        long itemType = of.type("JItem"), specialType = of.type("JSpecial"), linkedType = of.type("JLinked");

        ObjectPersistor p = new ObjectPersistor(s, m, of.fed.greeter);
        long itemMap = p.register(JItem.class, "JItem", itemType);
        long specialMap = p.register(JSpecial.class, "JSpecial", specialType);
        long linkedMap = p.register(JLinked.class, "JLinked", linkedType);
        check.that(itemMap != 0 && specialMap != 0 && linkedMap != 0, "three class maps");

        // A JItem referring to two others, written in one store.
        JItem x = item(7, (short) 200);
        x.b = item(1, (short) 1);
        x.abc = item(2, (short) 2);
        x.when = new Date(946598400000L);
        x.ints = new int[] {1, 2, 3};
        long xid = p.store(x);
        check.that(xid > 0, "stored" + Federation.describe(m));
        check.that(p.idOf(x.b) > 0 && p.idOf(x.abc) > 0, "the objects it refers to are stored with it");

        // Read back into a fresh object through a fresh persistor.
        ObjectPersistor q = new ObjectPersistor(s, m, of.fed.greeter);
        q.register(JItem.class, "JItem", itemType);
        JItem r = (JItem) q.fetch(xid);
        check.that(r != null && r != x, "a fresh object");
        check.equal(7, r.count, "count");
        check.equal(200, r.small, "uint8 200 in a short");
        check.that(r.b != null && r.b.count == 1 && r.abc != null && r.abc.count == 2, "references");
        check.that(r.when != null && r.when.getTime() == 946598400000L, "the date");
        check.that(Arrays.equals(r.ints, new int[] {1, 2, 3}), "the int[]: " + Arrays.toString(r.ints));
        check.that(m.errors().isEmpty(), "no kernel errors" + Federation.describe(m));

        // Filters: empty reads all; {"b"} exact reads the non-references and
        // b; {"b"} as an expression also abc; "[" is refused, nothing read.
        JItem f = new JItem();
        ExternalInterface.jfvObj_readBuffer(s, m, xid, itemMap, f, new String[] {"b"}, false, 0, q);
        check.that(f.count == 7 && f.b != null && f.abc == null && f.ints != null, "filter {b} exact");
        f = new JItem();
        ExternalInterface.jfvObj_readBuffer(s, m, xid, itemMap, f, new String[] {"b"}, true, 0, q);
        check.that(f.count == 7 && f.b != null && f.abc != null, "filter {b} as an expression matches abc");
        f = new JItem();
        ExternalInterface.jfvObj_readBuffer(s, m, xid, itemMap, f, new String[] {"^a", "b$"}, true, 0, q);
        check.that(f.b != null && f.abc != null, "two expressions");
        JItem bad = new JItem();
        try {
            ExternalInterface.jfvObj_readBuffer(s, m, xid, itemMap, bad, new String[] {"["}, true, 0, q);
            check.that(false, "\"[\" throws");
        } catch (FervRuntimeException e) {
            check.that(e.getMessage().contains("["), "\"[\" throws with the compiler's text: " + e.getMessage());
        }
        check.that(bad.count == 0 && bad.ints == null, "a bad filter reads nothing");

        // An object of another class.
        try {
            ExternalInterface.jfvObj_readBuffer(s, m, xid, specialMap, new JSpecial(), new String[0], false, 0, q);
            check.that(false, "a JItem read as a JSpecial throws");
        } catch (JavaTypeNMismatchException e) {
            check.that(e.getMessage().equals("Java object typeN does not match Ferravantis/DB object typeN - ("
                                             + specialType + "/" + itemType + ")"), "the mismatch message: " + e.getMessage());
        }

        // The members of the persistent base class.
        JSpecial sp = new JSpecial();
        sp.count = 5;
        sp.extra = 9;
        sp.b = x;
        long spid = p.store(sp);
        q.register(JSpecial.class, "JSpecial", specialType);
        JSpecial sr = (JSpecial) q.fetch(spid);
        check.that(sr != null && sr.count == 5 && sr.extra == 9, "base-class members and its own");
        check.that(sr != null && sr.b == r, "a reference to an object fetched before is that object");

        // A reference to a deleted object: with checkReferences the read ends
        // there (-12753): the maps before it in the list (ints, when, abc) are
        // read, those after it (small, count) are not. Without, it reads null,
        // is reported once and the read goes on.
        JItem dangling = item(11, (short) 12);
        dangling.b = item(3, (short) 3);
        dangling.abc = item(4, (short) 4);
        dangling.ints = new int[] {9};
        long did = p.store(dangling);
        long gone = p.idOf(dangling.b);
        ExternalInterface.jfvObj_deleteNoProp(s, m, gone);
        ObjectPersistor fresh = new ObjectPersistor(s, m, of.fed.greeter);
        fresh.register(JItem.class, "JItem", itemType);
        JItem d = new JItem();
        ExternalInterface.jfvObj_readBuffer(s, m, did, itemMap, d, new String[0], false, 1, fresh);
        check.that(d.ints != null && d.abc != null, "checked: the maps before the failing one are read");
        check.that(d.count == 0 && d.small == 0 && d.b == null, "checked: the maps after it are not");
        d = new JItem();
        ExternalInterface.jfvObj_readBuffer(s, m, did, itemMap, d, new String[0], false, 0, fresh);
        check.that(d.count == 11 && d.b == null, "unchecked: null and the read goes on");
        String expected = String.format("objref member: b with oid: #%d-%d-%d-%d not found or accessible",
                                        gone & 0xFFFF, (gone >>> 16) & 0xFFFF, (gone >>> 32) & 0xFFFF, gone >>> 48);
        check.that(fresh.fetchErrors().equals(Arrays.asList(expected)), "one fetch error: " + fresh.fetchErrors());
        m.clear();

        // Relationship maps: none for JItem (an empty long[]), two for JLinked.
        long[] none = (long[]) ExternalInterface.jSchemaManager_getListOfRelMaps(s, m, itemMap);
        check.that(none != null && none.length == 0, "JItem: an empty long[]");
        long[] rels = (long[]) ExternalInterface.jSchemaManager_getListOfRelMaps(s, m, linkedMap);
        check.that(rels != null && rels.length == 2, "JLinked: two relationship maps");

        // populate: a null field gets its relationship object, one without a
        // manager its manager, one with a manager is left alone, and the
        // fields after it are still visited.
        JLinked l = new JLinked();
        p.populateRelationships(l);
        check.that(l.item != null && l.item.toOneManager != null, "to-one field made with its manager");
        check.that(l.items != null && l.items.toManyManager != null, "to-many field made with its manager");
        JLinked l2 = new JLinked();
        l2.items = new ToManyRelationship(l2, "items");
        ToOneRelationship managed = new ToOneRelationship(false, (byte) 0, 0, l2);
        Object before = managed.toOneManager;
        l2.item = managed;
        p.populateRelationships(l2);
        check.that(l2.item == managed && managed.toOneManager == before, "a managed field is left alone");
        check.that(l2.items.toManyManager != null, "an unmanaged field gets its manager");
        ExternalInterface.jfvObj_nullRelationships(s, m, linkedMap, l2);
        check.that(l2.item == null && l2.items == null, "nullRelationships");

        // A short class map (9113) maps nothing but still checks the type.
        long shortMap = ExternalInterface.jSchemaManager_createClassMap(s, m, 9113, "fvjArrayOfObject",
                                                                        "fvtest.JItem", JItem.class);
        try {
            ExternalInterface.jfvObj_readBuffer(s, m, xid, shortMap, new JItem(), new String[0], false, 0, q);
            check.that(false, "a 9113 map refuses a JItem");
        } catch (JavaTypeNMismatchException e) {
            check.that(e.getMessage().endsWith("(9113/" + itemType + ")"), "9113 against JItem: " + e.getMessage());
        }
        long arrayId = ExternalInterface.jfvObj_createNearObj(s, m, 9113, of.fed.greeter);
        JItem untouched = item(42, (short) 0);
        ExternalInterface.jfvObj_readBuffer(s, m, arrayId, shortMap, untouched, new String[0], false, 0, q);
        check.equal(42, untouched.count, "a 9113 object read through it copies nothing");
        ExternalInterface.jSchemaManager_deleteClassMap(s, m, shortMap);
        ExternalInterface.jSchemaManager_deleteClassMap(s, m, 0);

        // A write after a change is read back.
        r.count = 70;
        q.update(r);
        check.equal(70, ((JItem) new ObjectPersistor(s, m, 0) {
            {
                register(JItem.class, "JItem", itemType);
            }
        }.fetch(xid)).count, "an update read back");
        check.that(m.errors().isEmpty(), "no kernel errors" + Federation.describe(m));

        p.close();
        q.close();
        fresh.close();
        o.close();
        of.fed.remove(s);
        check.finish();
    }
}
