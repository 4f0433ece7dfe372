package com.ferv.pm;

/** An object identifier: database, container, page and slot, and the object's type number. */
public class fvId {
    public int DB;
    public int OC;
    public int page;
    public int slot;
    public long typeN;

    public fvId() {}

    public fvId(int db, int oc, int page, int slot, long typeN) {
        this.DB = db;
        this.OC = oc;
        this.page = page;
        this.slot = slot;
        this.typeN = typeN;
    }

    @Override
    public String toString() {
        return "#" + DB + "-" + OC + "-" + page + "-" + slot;
    }
}
