// The classes and the federation the object, index and array tests share:
// one federation per test program, made and given its classes by helper
// programs (fvst_make_federation, fvst_define_classes), and the context of
// the program, bound to the tests' error handler. Each test runs in a
// transaction of its own, aborted at its end unless it committed.
#ifndef FV_TESTS_SMALLTALK_FVST_CLASSES_H
#define FV_TESTS_SMALLTALK_FVST_CLASSES_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fvst_fixture.h"

namespace fvsttest {

// StRec as the Smalltalk side sees an open object's data: the base object
// (its virtual-table pointer and header word), two 32-bit members and the
// value of an array member of 32-bit elements. The association "links"
// takes no room in the object.
struct StRec {
    void *vptr;
    uint64_t header;
    int32_t key;
    int32_t group;
    void *values;
};

// StHolder as the Smalltalk side sees an open object's data: the base
// object, room for one object handle (a handle record's size) and a 32-bit
// member behind it.
struct StHolder {
    void *vptr;
    uint64_t header;
    unsigned char held[sizeof(fvstHandle)];
    int32_t after;
};

// The persistent string class.
constexpr unsigned kSTStringClass = 8508;
// The system database of the tests' federation.
constexpr unsigned kSystemDb = 1;

inline unsigned dbOcOf(unsigned db, unsigned oc) { return db << 16 | oc; }

// The program's federation and its classes.
struct Classes {
    TempDir dir;
    std::string boot;
    unsigned rec = 0;     // StRec's class number
    unsigned links = 0;   // the association word of StRec's links
    unsigned holder = 0;  // StHolder's class number
};

inline Classes &classes() {
    static Classes *made = [] {
        auto *c = new Classes;
        c->boot = makeFederation(c->dir);
        std::string out;
        EXPECT_EQ(run(std::string(FVST_DEFINE_CLASSES) + " " + c->dir.path(), &out), 0) << out;
        std::istringstream lines(out);
        std::string word;
        while (lines >> word) {
            if (word == "rec") lines >> c->rec;
            if (word == "links") lines >> c->links;
            if (word == "holder") lines >> c->holder;
        }
        return c;
    }();
    return *made;
}

// What a store of key descriptions holds, read by another process
// (fvst_inspect_store): its lines.
inline std::vector<std::string> inspectStore(const std::string &database,
                                             const std::string &container) {
    std::string out;
    EXPECT_EQ(run(std::string(FVST_INSPECT_STORE) + " " + classes().boot + " " + database + " " +
                      container,
                  &out),
              0)
        << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A test in a transaction of the program's context on its federation,
// the federation open for update.
class InTransaction : public ::testing::Test {
protected:
    static void *context() {
        static void *ctx = [] {
            void *c = FVST_BIND(stglueInitThread)(64, 200, 4000);
            FVST_BIND(stglueRegErrorHandler)(&recordError, c);
            FVST_BIND(stglueNoLock)(c);
            return c;
        }();
        return ctx;
    }

    void SetUp() override {
        ASSERT_NE(classes().rec, 0u);
        ctx = context();
        ASSERT_NO_FATAL_FAILURE(begin(indexMode()));
        Errors::take();
    }

    // The records go first: the objects they hold open belong to the
    // transaction.
    void TearDown() override {
        for (fvstHandle *h : records) FVST_BIND(stglueDeleteFciHandle)(h, ctx);
        records.clear();
        if (FVST_BIND(stglueIsTransActive)(ctx) == 1) FVST_BIND(stglueAbortTrans)(&cell, ctx);
        Errors::take();
    }

    // The index mode of the tests' transactions.
    virtual int indexMode() const { return 1; }

    void begin(int mode) {
        ASSERT_GT(FVST_BIND(stglueStartTrans)(&cell, 0, mode, 2, classes().boot.c_str(), 0, ctx), 0)
            << numbers(Errors::take());
    }
    // Closes every open record (they keep their identifiers), then commits.
    void commit() {
        for (fvstHandle *h : records) FVST_BIND(stglueCloseObj)(h, ctx);
        ASSERT_EQ(FVST_BIND(stglueCommitTrans)(&cell, ctx), 1);
    }
    // Commits and begins the next transaction.
    void commitAndBegin() {
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_NO_FATAL_FAILURE(begin(indexMode()));
    }

    // A new handle record, freed at the end of the test.
    fvstHandle *record() {
        fvstHandle *h = FVST_BIND(stglueNewFciHandle)(ctx);
        records.push_back(h);
        return h;
    }

    // A new StRec near the identifier words (the system database's default
    // container by default) with the key and group, open for update in
    // the record returned.
    fvstHandle *newRec(int32_t key, int32_t group = 0, unsigned dbOc = dbOcOf(kSystemDb, 0),
                       unsigned pageSlot = 0) {
        fvstHandle *h = record();
        EXPECT_NE(FVST_BIND(stglueCreateObj)(classes().rec, dbOc, pageSlot, h, ctx), 0)
            << numbers(Errors::take());
        StRec *r = data(h);
        if (r != nullptr) {
            r->key = key;
            r->group = group;
        }
        return h;
    }

    // The open object of a record, as the Smalltalk side reads it.
    static StRec *data(fvstHandle *h) {
        return h->handle.kind == 0 ? static_cast<StRec *>(h->handle.data) : nullptr;
    }
    static std::string numbers(const std::vector<Signalled> &seen) {
        std::string out;
        for (const Signalled &s : seen) out += std::to_string(s.number) + " " + s.text + "\n";
        return out;
    }

    void *ctx = nullptr;
    int32_t cell = 0;
    std::vector<fvstHandle *> records;
};

}  // namespace fvsttest

#endif
