// A small transaction manager for the tests of the XA interface: it holds
// a resource manager's switch and drives branches through its entry
// points only, as an XA transaction manager does (open, start, end,
// prepare, commit or roll back, and the recovery scan after a crash).
#ifndef FV_TESTS_SUPPORT_XA_DRIVER_H
#define FV_TESTS_SUPPORT_XA_DRIVER_H

#include <string>
#include <vector>

#include "api/fpi_xa.h"

namespace fvtest {

// A branch identifier of the format, with the gtrid and bqual bytes.
XID makeXid(long formatID, const std::vector<unsigned char> &gtrid,
            const std::vector<unsigned char> &bqual);

class XaDriver {
public:
    XaDriver(xa_switch_t *resourceManager, int rmid) : rm_(resourceManager), rmid_(rmid) {}

    int open(const char *info = "") {
        std::string text = info;
        return rm_->xa_open_entry(&text[0], rmid_, TMNOFLAGS);
    }
    int close(const char *info = "") {
        std::string text = info;
        return rm_->xa_close_entry(&text[0], rmid_, TMNOFLAGS);
    }
    int start(XID xid, long flags = TMNOFLAGS) { return rm_->xa_start_entry(&xid, rmid_, flags); }
    int end(XID xid, long flags = TMSUCCESS) { return rm_->xa_end_entry(&xid, rmid_, flags); }
    int prepare(XID xid, long flags = TMNOFLAGS) {
        return rm_->xa_prepare_entry(&xid, rmid_, flags);
    }
    int commit(XID xid, long flags = TMNOFLAGS) { return rm_->xa_commit_entry(&xid, rmid_, flags); }
    int rollback(XID xid, long flags = TMNOFLAGS) {
        return rm_->xa_rollback_entry(&xid, rmid_, flags);
    }
    int forget(XID xid) { return rm_->xa_forget_entry(&xid, rmid_, TMNOFLAGS); }
    int complete() {
        int handle = 0, result = 0;
        return rm_->xa_complete_entry(&handle, &result, rmid_, TMNOFLAGS);
    }
    // One call of the recovery scan: the identifiers it returned (empty
    // after an error, whose code goes to *code).
    std::vector<XID> recover(long count, long flags, int *code = nullptr);
    // The whole scan in batches of count.
    std::vector<XID> recoverAll(long count = 4);
    // The two phases of a branch that was ended: prepare, then commit
    // unless the resource manager answered read-only. The last code.
    int twoPhaseCommit(const XID &xid);

private:
    xa_switch_t *rm_;
    int rmid_;
};

// The external text of an identifier ("formatID:gtrid:bqual").
std::string xidText(const XID &xid);

}  // namespace fvtest

#endif
