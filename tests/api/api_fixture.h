// Objects of two C++ classes derived from fvObj on the pages of a database
// file (the object tests' fixture): their layouts declared to the type
// manager, their real virtual tables registered, the session's storage
// marked initialised for the interface.
#ifndef FV_TESTS_API_API_FIXTURE_H
#define FV_TESTS_API_API_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>

#include "api/c/fci_init.h"
#include "fv.h"
#include "ftm_entries.h"
#include "objmem_fixture.h"

// Identifiers compare equal in all four numbers.
inline bool operator==(const fvId &a, const fvId &b) { return fpiSameId(a, b); }

namespace apitest {

constexpr uint32_t kTypeT = 1810001;
constexpr uint32_t kTypeU = 1810002;

class TObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeT;
    TObj() : value(0) {}
    explicit TObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeT || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeT; }
    ~TObj() override { ++destroyed; }
    int32_t value;
    static int destroyed;
};
inline int TObj::destroyed = 0;

class UObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeU;
    explicit UObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeU || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeU; }
    int32_t value;
};

inline void declareClasses() {
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        complete(kTypeT, {base(object), rec(ftmAtInt32)});
        complete(kTypeU, {base(object), rec(ftmAtInt32)});
        const TObj t(fvcInternalObj);
        ftmStealVtbls(kTypeT, &t);
        const UObj u(fvcInternalObj);
        ftmStealVtbls(kTypeU, &u);
        return true;
    }();
    (void)once;
}

// The number of the exception that call raises with exceptions on and the
// pending records kept (the default handler, in place of the session's
// recorder for the call); 0 when it raises none.
inline uint32_t raisedBy(const std::function<void()> &call) {
    fehSessionData *errors = fehSessionDataGetFunction();
    const fvErrorHandler recorder = errors->errorHandler;
    errors->errorHandler = fvDefErrorHandler;
    errors->count = 0;
    fvException::_enabled = 1;
    uint32_t raised = 0;
    try {
        call();
    } catch (const fvException &e) {
        raised = e.number();
    }
    fvException::_enabled = 0;
    errors->errorHandler = recorder;
    errors->count = 0;
    return raised;
}

inline int openCount(const fvObj *object) {
    const fomOCB *ocb = fpiObjOCB(object);
    return ocb != nullptr ? ocb->handle.openCount : -1;
}

class ApiObjects : public objmem::ObjMem {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjMem::SetUp());
        declareClasses();
        fciSetIsSMInit(1);
        TObj::destroyed = 0;
    }

    // A new object of the class, open for update; the caller holds its one
    // open reference.
    template <class C = TObj> C *create(int32_t value = 0) {
        const fomHandle near = closed(fsmOID{objtest::kDb, objtest::kOc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(C::fpiTypeN, &near, &h, 0, 0, 0, nullptr), fomSuccess);
        C *object = static_cast<C *>(h.data);
        if (object != nullptr) object->value = value;
        return object;
    }
    static fvId idOf(const fvObj *object) {
        fvId id{0, 0, 0, 0};
        id = object;
        return id;
    }
};

}  // namespace apitest

#endif
