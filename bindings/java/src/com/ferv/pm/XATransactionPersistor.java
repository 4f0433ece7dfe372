package com.ferv.pm;

import java.util.ArrayList;
import java.util.List;

/** An XA transaction branch; recover reports the prepared ones here. */
public class XATransactionPersistor extends TransactionPersistor {
    /** One recoverable branch identifier. */
    public static final class Xid {
        public final int formatID;
        public final byte[] gtrid;
        public final byte[] bqual;

        Xid(int formatID, byte[] gtrid, byte[] bqual) {
            this.formatID = formatID;
            this.gtrid = gtrid;
            this.bqual = bqual;
        }
    }

    private final List<Xid> recovered = new ArrayList<>();

    public void cpp_registerRecoverableXIDs(int formatID, byte[] gtrid, byte[] bqual) {
        recovered.add(new Xid(formatID, gtrid, bqual));
    }

    /** The identifiers reported so far, in order. */
    public List<Xid> recoveredXids() {
        return recovered;
    }
}
