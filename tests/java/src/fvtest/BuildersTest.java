package fvtest;

import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import java.util.Arrays;
import java.util.List;

/**
 * The maps the builders choose, by persistent type and Java field type:
 * the class Kinds gets one map per member, last member first, and its
 * association a relationship map; the class Misfits, whose fields do not
 * fit, gets only the fitting member's map, the first NoSuchFieldError of
 * its build left pending and no JNI call made while it was.
 *   BuildersTest FIXTURE
 */
public final class BuildersTest {
    static final int UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        Federation fed = Federation.make(args[0]);
        int s = Federation.session(false);
        ErrorManager m = new ErrorManager();
        long trans = ExternalInterface.jfvTrans(s, m);
        ExternalInterface.jfvTrans_begin(s, m, trans, UPDATE, KEEP_LOCK_WAIT, INDEX_AT_COMMIT);
        long fd = ExternalInterface.jfvFDObj(s, m);
        ExternalInterface.jfvFDObj_open(s, m, fd, fed.boot, UPDATE, false);

        List<String> kinds = Arrays.asList(ArrayProbe.maps(s, m, 7702, "Kinds", "fvtest/Kinds", Kinds.class));
        List<String> expected = Arrays.asList(
            "values VArrayBasic_int16_short",
            "box Oid_oid_fvObj reference",
            "holder Oid_oid_fvObj reference",
            "times Oid_fvjArrayOfObject_utilDate depth 1",
            "days Oid_fvjArrayOfObject_sqlDate depth 1",
            "things Oid_fvjArrayOfObject_fvObj depth 1 of java.lang.Object reference",
            "grid Oid_fvjArrayOfInt32_int depth 2",
            "when Oid_fvjDate_utilDate",
            "at Embedded_SqlNullTimestamp_sqlTimestamp",
            "born Embedded_SqlDate_utilDate",
            "text Embedded_VString_StringBuffer",
            "ratio Basic_float64_double",
            "huge Basic_uint64_long",
            "count Basic_uint32_long",
            "wide Basic_uint16_int",
            "code Basic_uint16_char",
            "letter Basic_int8_byte",
            "tiny Basic_int8_byte",
            "small Basic_uint8_short",
            "flag Basic_uint8_boolean",
            "relationship kind 5 to-many 0");
        for (int i = 0; i < Math.max(expected.size(), kinds.size()); ++i) {
            String want = i < expected.size() ? expected.get(i) : "(nothing)";
            String got = i < kinds.size() ? kinds.get(i) : "(nothing)";
            check.that(want.equals(got), "map " + i + ": expected \"" + want + "\", got \"" + got + "\"");
        }

        // A long[] for an int array and a byte for a uint8 get no map; the
        // association without its field is given up (no relationship map);
        // the first failed look-up's error (the uint8's last signature,
        // short) stays pending.
        List<String> misfits = Arrays.asList(
            ArrayProbe.maps(s, m, 7703, "Misfits", "fvtest/Misfits", Misfits.class));
        String firstError = "java.lang.NoSuchFieldError: fvtest.Misfits.small S";
        check.that(misfits.equals(Arrays.asList("ok Basic_int32_int", "pending " + firstError)),
                   "Misfits: " + misfits);

        // Through the native the Java half calls: the pending error is
        // raised when it returns.
        String raised = null;
        try {
            ExternalInterface.jSchemaManager_createClassMap(s, m, 7703, "Misfits", "fvtest/Misfits",
                                                            Misfits.class);
        } catch (NoSuchFieldError e) {
            raised = e.getMessage();
        }
        check.that(("java.lang.NoSuchFieldError: " + raised).equals(firstError), "createClassMap raises the first NoSuchFieldError: " + raised);

        ExternalInterface.jfvTrans_commit(s, m, trans);
        ExternalInterface.jfvFDObj_free(s, m, fd);
        ExternalInterface.jfvTrans_free(s, m, trans);
        fed.remove(s);
        check.finish();
    }
}
