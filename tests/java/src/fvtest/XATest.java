package fvtest;

import com.ferv.db.FervRuntimeException;
import com.ferv.pm.ErrorManager;
import com.ferv.pm.ExternalInterface;
import com.ferv.pm.XATransactionPersistor;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * XA transactions against the kernel's two-phase commit: branches
 * prepared one after another in the session (each left in its journal when
 * the next starts) and the recover loop's batches of 15; identifiers with
 * an empty branch qualifier; parts the binding refuses.
 *   XATest FIXTURE
 */
public final class XATest {
    static final int UPDATE = 2, KEEP_LOCK_WAIT = -12753, INDEX_AT_COMMIT = 1;
    static final int XA_OK = 0, XAER_NOTA = -4, TMNOFLAGS = 0, TMSUCCESS = 0x04000000;
    static final int FORMAT = 7;

    static int session;
    static ErrorManager m = new ErrorManager();
    static Check check = new Check();

    static byte[] gtrid(int n) {
        return new byte[] {0x4A, (byte) n, (byte) (n >> 8)};
    }

    /** A branch that makes a map in the container and is prepared. */
    static void prepare(Federation fed, long fd, byte[] g, byte[] b) {
        check.equal(XA_OK, ExternalInterface.jfvXATrans_start(session, m, FORMAT, g, b, TMNOFLAGS),
                    "start" + Federation.describe(m));
        ExternalInterface.jfvFDObj_open(session, m, fd, fed.boot, UPDATE, false);
        check.that(ExternalInterface.jfvMap_cont(session, m, fed.container, 0, 0, 0) > 0,
                   "a map as the branch's work" + Federation.describe(m));
        check.equal(XA_OK, ExternalInterface.jfvXATrans_end(session, m, FORMAT, g, b, TMSUCCESS), "end");
        check.equal(XA_OK, ExternalInterface.jfvXATrans_prepare(session, m, FORMAT, g, b),
                    "prepare" + Federation.describe(m));
    }

    static String refusal(byte[] g, byte[] b) {
        try {
            ExternalInterface.jfvXATrans_start(session, m, FORMAT, g, b, TMNOFLAGS);
        } catch (FervRuntimeException e) {
            return e.getMessage();
        }
        return "none";
    }

    public static void main(String[] args) throws Exception {
        Federation fed = Federation.make(args[0]);
        session = Federation.session(false);
        long trans = ExternalInterface.jfvTrans(session, m);
        long fd = ExternalInterface.jfvFDObj(session, m);

        // No switch stored yet: recover scans through the kernel's own.
        XATransactionPersistor target = new XATransactionPersistor();
        ExternalInterface.jfvXATrans_init(session, m, trans, fed.boot, UPDATE, KEEP_LOCK_WAIT,
                                          INDEX_AT_COMMIT);
        check.equal(0, ExternalInterface.jfvXATrans_recover(session, m, 0, target), "recover of none");
        check.equal(0, target.recoveredXids().size(), "no report for none");

        // Parts the binding refuses before the kernel sees them; the first
        // refusal is the one raised.
        byte[] longest = new byte[64], tooLong = new byte[65];
        check.that(refusal(tooLong, new byte[0]).equals("XID gtrid of 65 bytes, more than 64"),
                   "a 65-byte gtrid: " + refusal(tooLong, new byte[0]));
        check.that(refusal(new byte[1], tooLong).equals("XID bqual of 65 bytes, more than 64"),
                   "a 65-byte bqual");
        check.that(refusal(tooLong, tooLong).startsWith("XID gtrid"), "both too long: the gtrid's");
        check.that(refusal(null, new byte[0]).equals("null XID gtrid"), "a null gtrid");
        check.that(refusal(null, null).equals("null XID gtrid"), "both null: the gtrid's");
        check.that(m.errors().isEmpty(), "the kernel saw none of them" + Federation.describe(m));

        // Twenty prepared branches, the first with an empty bqual and the
        // second with parts of 64 bytes: 15 come from the first scan call,
        // 5 from the second.
        longest[63] = 9;
        for (int i = 0; i < 20; i++)
            prepare(fed, fd, i == 1 ? longest : gtrid(i), i == 1 ? longest : new byte[0]);
        check.equal(20, ExternalInterface.jfvXATrans_recover(session, m, 0, target), "recover of 20");
        List<XATransactionPersistor.Xid> found = target.recoveredXids();
        check.equal(20, found.size(), "20 reports");
        Set<String> seen = new HashSet<>();
        for (XATransactionPersistor.Xid x : found) {
            check.equal(FORMAT, x.formatID, "formatID");
            seen.add(java.util.Arrays.toString(x.gtrid) + "/" + java.util.Arrays.toString(x.bqual));
        }
        check.equal(20, seen.size(), "20 different branches");
        check.that(seen.contains(java.util.Arrays.toString(gtrid(0)) + "/[]"),
                   "the empty bqual came back empty, the gtrid whole");
        check.that(seen.contains(java.util.Arrays.toString(longest) + "/" + java.util.Arrays.toString(longest)),
                   "64-byte parts came back whole");
        check.that(m.errors().isEmpty(), "no kernel error" + Federation.describe(m));

        // A branch no journal holds is the kernel's to refuse.
        check.equal(XAER_NOTA, ExternalInterface.jfvXATrans_rollback(session, m, FORMAT, gtrid(99), new byte[0]),
                    "rollback of an unknown branch");
        ExternalInterface.jfvFDObj_free(session, m, fd);
        ExternalInterface.jfvTrans_free(session, m, trans);
        fed.remove(session);

        // Exactly 15, in a federation and session of their own: one full
        // batch, and the scan call after it finds nothing.
        fed = Federation.make(args[0]);
        session = ExternalInterface.jSessionPersistor_fvInitContext(200, 2000);
        ExternalInterface.jSessionPersistor_fvNoLock(session, m);
        trans = ExternalInterface.jfvTrans(session, m);
        fd = ExternalInterface.jfvFDObj(session, m);
        ExternalInterface.jfvXATrans_init(session, m, trans, fed.boot, UPDATE, KEEP_LOCK_WAIT,
                                          INDEX_AT_COMMIT);
        for (int i = 0; i < 15; i++) prepare(fed, fd, gtrid(i), new byte[] {1});
        XATransactionPersistor fifteen = new XATransactionPersistor();
        check.equal(15, ExternalInterface.jfvXATrans_recover(session, m, 0, fifteen), "recover of 15");
        check.equal(15, fifteen.recoveredXids().size(), "15 reports");
        check.that(m.errors().isEmpty(), "no kernel error" + Federation.describe(m));

        ExternalInterface.jfvFDObj_free(session, m, fd);
        ExternalInterface.jfvTrans_free(session, m, trans);
        fed.remove(session);
        check.finish();
    }
}
