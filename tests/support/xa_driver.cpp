// The tests' transaction manager over an XA switch.
#include "xa_driver.h"

#include <cstring>

namespace fvtest {

// The bqual bytes follow the gtrid bytes directly in data: 3 and 2 bytes fill data[0..2] and
// data[3..4], and the lengths tell where to split them.
XID makeXid(long formatID, const std::vector<unsigned char> &gtrid,
            const std::vector<unsigned char> &bqual) {
    XID xid;
    memset(&xid, 0, sizeof xid);
    xid.formatID = formatID;
    xid.gtrid_length = long(gtrid.size());
    xid.bqual_length = long(bqual.size());
    size_t at = 0;
    for (unsigned char b : gtrid)
        if (at < sizeof xid.data) xid.data[at++] = char(b);
    for (unsigned char b : bqual)
        if (at < sizeof xid.data) xid.data[at++] = char(b);
    return xid;
}

std::vector<XID> XaDriver::recover(long count, long flags, int *code) {
    std::vector<XID> ids(size_t(count > 0 ? count : 0));
    const int r = rm_->xa_recover_entry(ids.empty() ? nullptr : ids.data(), count, rmid_, flags);
    if (code != nullptr) *code = r;
    // A positive answer is the number of identifiers filled in; zero or a negative error code
    // leaves the list empty.
    ids.resize(r > 0 ? size_t(r) : 0);
    return ids;
}

std::vector<XID> XaDriver::recoverAll(long count) {
    std::vector<XID> all;
    long flags = TMSTARTRSCAN;
    for (;;) {
        int code = 0;
        const std::vector<XID> batch = recover(count, flags, &code);
        all.insert(all.end(), batch.begin(), batch.end());
        // Only the first call may restart the scan, or each batch would return the same branches.
        flags = TMNOFLAGS;
        // With count 4, nine branches come as 4, 4 and 1; an error, being negative, also ends the
        // loop.
        if (code < count) break;
    }
    recover(0, TMENDRSCAN);
    return all;
}

int XaDriver::twoPhaseCommit(const XID &xid) {
    const int prepared = prepare(xid);
    // XA_RDONLY returns here too: that branch is already finished and has nothing to commit.
    if (prepared != XA_OK) return prepared;
    return commit(xid);
}

std::string xidText(const XID &xid) {
    fpiXAExternalId external;
    copy_xid(reinterpret_cast<fvExternalTransId *>(&external), &xid);
    return external.text;
}

}  // namespace fvtest
