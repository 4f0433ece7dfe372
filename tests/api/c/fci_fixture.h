// The C interface's tests run on the booted federated database of
// tests/support (the association fixture's classes Node and Item, the
// API fixture's TObj) and a class with two array members. Handles are the
// object manager's records, as a C program holds them.
#ifndef FV_TESTS_API_C_FCI_FIXTURE_H
#define FV_TESTS_API_C_FCI_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/c/fci_conv.h"
#include "api_fixture.h"
#include "assoc_fixture.h"
#include "objects/fom_oc.h"

namespace fcitest {

using assoctest::Handle;
using assoctest::Item;
using assoctest::Node;

constexpr uint32_t kTypeV = 1840001;

// Arrays of 4-byte (header 4) and 8-byte (header 8) elements.
class VObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeV;
    explicit VObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeV || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeV; }
    int32_t value;
    fpiVArray<int> ints;
    fpiVArray<double> reals;
};

inline void declareVObj() {
    static const bool once = [] {
        complete(kTypeV, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32),
                          rec(ftmAtVArray | ftmAtInt32), rec(ftmAtVArray | ftmAtFloat64)});
        const VObj sample(fvcInternalObj);
        ftmStealVtbls(kTypeV, &sample);
        return true;
    }();
    (void)once;
}

inline fomHandle closedHandle(const fvId &id) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fpiOidFromId(id);
    return h;
}

inline bool sameId(const fvId &a, const fvId &b) { return fpiSameId(a, b); }

class CInterface : public assoctest::Assocs {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Assocs::SetUp());
        apitest::declareClasses();
        declareVObj();
    }

    // A new object of the class in the container (the default one when
    // 0), closed again: its identifier.
    fvId newObject(uint32_t type, uint16_t oc = fomDefaultContainer) {
        fomHandle nearH = closedHandle(fvId{kSysDb, oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fvId{0, 0, 0, 0};
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return fpiIdFromOid(oid);
    }
    // A new container of the system database with its container object
    // (class fvContObj), closed: the container's number.
    uint16_t newContainer(const char *name) {
        fomHandle nearH = closedHandle(fvId{kSysDb, 0, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(fpiTypeContObj, &nearH, &h, 0, 0, 1, name), fomSuccess) << errors();
        if (h.ocb == nullptr) return 0;
        const uint16_t oc = fomOCBOid(h.ocb).oc;
        fomCloseObj(&h, 0, om);
        return oc;
    }
    // The error-context text now in the session's error block.
    static const char *context() {
        const fehSessionData *errors = fehSessionDataGetFunction();
        return errors != nullptr ? errors->operation : nullptr;
    }
    static std::vector<std::string> texts() {
        std::vector<std::string> t;
        for (const auto &s : signalled()) t.push_back(s.text);
        return t;
    }
};

}  // namespace fcitest

#endif
