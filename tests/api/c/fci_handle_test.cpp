// Handles through the C interface: the setters and getters with their
// refusals, equality, the persistence test, the printers, and the cache's
// walk of the buffers that carry open objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "fci_fixture.h"
#include "storage/cache/fsm_cache.h"

namespace {

using namespace fcitest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Members other than the kind and the identifier stay zero from the value initialisation, so a
// handle made here has no control block to be taken for an open one.
fomHandle numbered(uint8_t kind, fvId id) {
    fomHandle h{};
    h.kind = kind;
    h.oid = fpiOidFromId(id);
    return h;
}

// Builds the form the printers use, so fvId{1, 2, 3, 0} becomes "#1-2-3-0", and expected lines can
// be put together from identifiers known only at run time.
std::string idText(const fvId &i) {
    return "#" + std::to_string(i.db) + "-" + std::to_string(i.oc) + "-" + std::to_string(i.page) +
           "-" + std::to_string(i.slot);
}

// What a printer wrote into a stream of its own.
template <class Print> std::string printedTo(Print print) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    print(f);
    // The stream started empty, so its position after printing is the length of the text. It has
    // to be read before the rewind sets it back to 0.
    std::string text(size_t(ftell(f)), '\0');
    // C requires a repositioning call between writing to an update stream and reading from it.
    // This one also flushes what the printer left buffered.
    rewind(f);
    EXPECT_EQ(fread(&text[0], 1, text.size(), f), text.size());
    fclose(f);
    return text;
}

// ---- Setters and getters -------------------------------------------------------------------

TEST(CHandles, NumberedHandlesCarryTheirNumberAloneAndShortIdsKeepTheDatabase) {
    fomHandle h;
    // The non-zero filler makes any word the setter leaves alone show up in the checks that
    // follow.
    memset(&h, 0xAB, sizeof h);
    // The number is wider than the 16 bits a database number has in the identifier: 0x10005 keeps
    // its low half, 5, and the set bit above it must not spill into the container.
    EXPECT_EQ(fciSetHandleByDBID(&h, 0x10005), &h);
    EXPECT_EQ(h.kind, fciKindDB);
    EXPECT_TRUE(sameId(fciGetObjId(&h), fvId{5, 0, 0, 0}));
    EXPECT_EQ(h.ocb, nullptr);  // the words past the number are cleared

    // The handle is a database handle for 5 at this point. Setting a page and slot turns it into a
    // closed identifier and keeps the 5, which gives 5-0-12-3.
    EXPECT_EQ(fciSetHandleByShortId(&h, fvShortId{12, 3}), &h);
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_TRUE(sameId(fciGetObjId(&h), fvId{5, 0, 12, 3}));
    // On an identifier handle the database and container stay.
    fomHandle id = numbered(fomHandleClosed, {2, 7, 1, 1});
    // Page and slot are replaced and the rest is kept, so 2-7-1-1 becomes 2-7-9-4.
    fciSetHandleByShortId(&id, fvShortId{9, 4});
    EXPECT_TRUE(sameId(fciGetObjId(&id), fvId{2, 7, 9, 4}));
    EXPECT_EQ(fciGetObjShortId(&id).page, 9);
    EXPECT_EQ(fciGetObjShortId(&id).slot, 4);

    fciSetHandleByFDID(&h, 3);
    EXPECT_EQ(h.kind, fciKindFD);
    // Page 12 and slot 3 were set on this handle earlier. The zeros expected below show that they
    // do not survive the number setters.
    fciSetHandleByAPID(&h, 4);
    EXPECT_EQ(h.kind, fciKindAP);
    EXPECT_TRUE(sameId(fciGetObjId(&h), fvId{4, 0, 0, 0}));
}

// Runs three getters over five handles. Database numbers can be read from a database handle and
// from a closed identifier (6-2-3-4 gives 6), while the federation and partition getters take just
// their own kind. The open handle is refused by all three.
TEST_F(CInterface, EachNumberGetterTakesItsOwnKindsAndRefusesTheRest) {
    fomHandle open = closedHandle(newObject(fpiTypeObj));
    ASSERT_EQ(fciOpenObj(&open, fvcRead), 1) << errors();
    // The copy is taken after the open, so the first element is an open handle. The original stays
    // in its variable for the close at the end.
    const fomHandle handles[] = {open, numbered(fomHandleClosed, {6, 2, 3, 4}),
                                 numbered(fciKindFD, {7, 0, 0, 0}),
                                 numbered(fciKindDB, {8, 0, 0, 0}),
                                 numbered(fciKindAP, {9, 0, 0, 0})};
    // Per getter: the result for each handle above, 0 where refused.
    const struct {
        const char *what;
        unsigned (*get)(const fomHandle *);
        // The columns follow the order of the handles array, and the loop below runs over the same
        // five. A new handle needs a column here and a larger bound there.
        unsigned results[5];
        uint32_t refusal;
    } getters[] = {
        {"fciGetFDID", fciGetFDID, {0, 0, 7, 0, 0}, fpiMsgFDHandleNotValid},
        {"fciGetDBID", fciGetDBID, {0, 6, 0, 8, 0}, fpiMsgDBHandleNotValid},
        {"fciGetAPID", fciGetAPID, {0, 0, 0, 0, 9}, fpiMsgAPHandleNotValid},
    };
    for (const auto &g : getters) {
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(g.what) + " of handle " + std::to_string(k));
            // Signals pile up from call to call, so the list is emptied to make the count of one
            // below belong to this getter alone.
            signalled().clear();
            EXPECT_EQ(g.get(&handles[k]), g.results[k]);
            if (g.results[k] != 0) {
                EXPECT_TRUE(signalled().empty()) << errors();
            } else {
                // This must stop the test on failure, because the next two lines index the first
                // signal.
                ASSERT_EQ(signalled().size(), 1u);
                EXPECT_EQ(signalled()[0].number, g.refusal);
                EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
            }
        }
    }
    EXPECT_EQ(fciCloseObj(&open), 1);
}

TEST_F(CInterface, AnOpenHandleIsRebuiltFromItsDataAndEqualsItsIdentifier) {
    const fvId id = newObject(fpiTypeObj);
    const fvId other = newObject(fpiTypeObj);
    fomHandle open = closedHandle(id);
    // Asking a closed handle for its data opens it: the handle has a control block afterwards, and
    // the test has to close it at the end.
    void *data = fciGetObjVM(&open);
    ASSERT_NE(data, nullptr) << errors();

    fomHandle rebuilt;
    // The target is deliberately left uninitialised. The setter gets nothing but the data address,
    // so it has to find the control block from that and fill in the kind itself.
    EXPECT_EQ(fciSetHandleByPtr(&rebuilt, data), &rebuilt);
    EXPECT_EQ(rebuilt.kind, 0);
    EXPECT_EQ(rebuilt.data, data);
    EXPECT_EQ(rebuilt.ocb, open.ocb);
    fciSetHandleByPtr(&rebuilt, nullptr);
    EXPECT_TRUE(fciIsNullHandle(&rebuilt));

    const fomHandle sameClosed = closedHandle(id), otherClosed = closedHandle(other);
    // One side is open and the other is a closed identifier, so the comparison has to go by the
    // object each one names and not by the handles' contents.
    EXPECT_EQ(fciIsHandleEqual(&open, &sameClosed), 1);
    EXPECT_EQ(fciIsHandleEqual(&open, &otherClosed), 0);
    // A database handle is not its database's object #n-0-0-0 in kind
    // only: the four numbers decide.
    const fomHandle db = numbered(fciKindDB, {1, 0, 0, 0}), id1 = numbered(1, {1, 0, 0, 0});
    EXPECT_EQ(fciIsHandleEqual(&db, &id1), 1);

    // The short identifier of an open handle comes from its object; the
    // database and container a page and slot are set in, too.
    EXPECT_EQ(fciGetObjShortId(&open).page, id.page);
    EXPECT_EQ(fciGetObjShortId(&open).slot, id.slot);
    // A copy is changed because the original must keep its control block for the close below. The
    // new page and slot come from the second object, the database and container from the open one.
    fomHandle moved = open;
    fciSetHandleByShortId(&moved, fvShortId{other.page, other.slot});
    EXPECT_TRUE(sameId(fciGetObjId(&moved), fvId{id.db, id.oc, other.page, other.slot}));
    EXPECT_EQ(fciCloseObj(&open), 1);
}

TEST_F(CInterface, OnlyTheDataOfObjectsInTheCacheIsPersistentOnceAFederationWasOpened) {
    fomHandle open = closedHandle(newObject(fpiTypeObj));
    void *data = fciGetObjVM(&open);
    ASSERT_NE(data, nullptr) << errors();
    int onStack = 0;

    // The fixture opened its federation below the interface: until the
    // interface opens one, nothing counts as persistent.
    fciSetIsSMInit(0);
    // The same pointer is asked about before and after the flag changes, so the flag alone
    // explains the two answers.
    EXPECT_EQ(fciIsStorePers(data), 0);
    fciSetIsSMInit(1);
    EXPECT_EQ(fciIsStorePers(data), 1);
    // A readable address is not enough: this one lies on the stack, outside the cache's buffers.
    EXPECT_EQ(fciIsStorePers(&onStack), 0);
    EXPECT_EQ(fciIsStorePers(nullptr), 0);
    EXPECT_EQ(fciCloseObj(&open), 1);
}

// ---- Printing ---------------------------------------------------------------------------------

TEST_F(CInterface, EachKindOfHandlePrintsItsCatalogLineAndItsIdentifierLine) {
    const fvId objectId = newObject(fpiTypeObj);
    fomHandle open = closedHandle(objectId);
    ASSERT_EQ(fciOpenObj(&open, fvcUpdate), 1) << errors();
    // Kind 0 with an address but no control block is neither a null handle nor a usable open one,
    // so the printers fall back to the raw addresses.
    fomHandle noBlock{};
    // Above 4 GiB: every digit of the address is printed.
    noBlock.data = reinterpret_cast<void *>(uintptr_t(0x7f12345678a0));
    const std::string where = idText(objectId);
    const struct {
        const char *what;
        fomHandle handle;
        std::string handleLine, idLine;
    } cases[] = {
        {"null", fomHandle{}, "OID = #0-0-0-0, which is not valid\n", "OID = #0-0-0-0\n"},
        {"open", open, "OID = " + where + ", class = fvObj, openMode = fvcUpdate\n",
         "OID = " + where + "\n"},
        {"open, no control block", noBlock,
         "invalid handle: pObject = 0x7f12345678a0, pOCB = 0x0\n",
         "Invalid handle: pObject = 0x7f12345678a0, pOCB = 0x0\n"},
        {"identifier with slot 0", numbered(1, {1, 2, 3, 0}), "OID = #1-2-3-0\n",
         "OID = #1-2-3-0\n"},
        {"identifier without page", numbered(1, {1, 2, 0, 4}), "Invalid handle: OID = #1-2-0-4\n",
         "Invalid handle: OID = #1-2-0-4\n"},
        {"federation", numbered(fciKindFD, {2, 0, 0, 0}), "OID = #2-0-0-0, class = fvFDObj\n",
         "OID = #2-0-0-0, class = fvFDObj\n"},
        {"database", numbered(fciKindDB, {5, 0, 0, 0}), "OID = #5-0-0-0, class = fvDBObj\n",
         "OID = #5-0-0-0, class = fvDBObj\n"},
        {"partition", numbered(fciKindAP, {4, 0, 0, 0}), "OID = #4-0-0-0, class = fvAPObj\n",
         "OID = #4-0-0-0, class = fvAPObj\n"},
        {"unknown kind", numbered(7, {1, 2, 3, 4}), "Invalid handle (state = 7): OID = #1-2-3-4\n",
         "Invalid handle (state = 7): OID = #1-2-3-4\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printedTo([&](FILE *f) { fciPrintHandle(&c.handle, f); }), c.handleLine);
        EXPECT_EQ(printedTo([&](FILE *f) { fciPrintObjId(&c.handle, f); }), c.idLine);
    }

    // The long form of an open handle frames the line with its addresses
    // and its counts; other handles print the short form.
    char addresses[128];
    // The address line ends with the four blanks that indent the short line, so the prefix checked
    // below is this text followed directly by the short form.
    snprintf(addresses, sizeof addresses, "pObject = 0x%lx, pOCB = 0x%lx\n    ",
             (unsigned long)(uintptr_t)open.data, (unsigned long)(uintptr_t)open.ocb);
    const std::string longForm = printedTo([&](FILE *f) { fciPrintHandle2(&open, f); });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The index 1 is the "open" row, so the order of the table matters.
    EXPECT_EQ(longForm.rfind(std::string(addresses) + cases[1].handleLine, 0), 0u) << longForm;
    // The expected text stops before the last count, whose value is left open.
    EXPECT_THAT(longForm, HasSubstr("    typeN = 1001, openCount = 1, nVCB = "));
    // Row 6 is the database handle. It has no addresses or counts to frame, so the long printer
    // must give exactly the short line.
    EXPECT_EQ(printedTo([&](FILE *f) { fciPrintHandle2(&cases[6].handle, f); }),
              cases[6].handleLine);
    EXPECT_EQ(fciCloseObj(&open), 1);
}

TEST_F(CInterface, TheHandleListPrinterWalksTheSessionsListAndCountsEveryEntry) {
    // Both handles must stay in scope through all the printing below, since the list refers to
    // them by address and the counts expect two.
    Handle a, b;
    create<Item>(a);
    create<Item>(b);
    ASSERT_NE(fpiHListHead(), nullptr);
    testing::internal::CaptureStdout();
    // With 1 and 1 the listing stops after one entry and shows just its address. The later call
    // with 2 and 0 also prints what the entries refer to, down to the class.
    fciPrintHList(nullptr, 1, 1);
    const std::string one = testing::internal::GetCapturedStdout();
    // Both handles counted, one of them listed; newest first.
    char newest[64];
    // The second handle was created last, so it heads the list and is the one shown when a single
    // entry is listed.
    snprintf(newest, sizeof newest, "@H = 0x%lx\n", (unsigned long)(uintptr_t)&b);
    EXPECT_EQ(one,
              "***************************************************\n"
              "List all the handles in the handle stack:\n" +
                  std::string(newest) + "\n*** Number of handles = 2\n\n");

    testing::internal::CaptureStdout();
    fciPrintHList(nullptr, 2, 0);
    const std::string all = testing::internal::GetCapturedStdout();
    EXPECT_THAT(all, HasSubstr(newest));
    EXPECT_THAT(all, HasSubstr(", class = "));
    EXPECT_THAT(all, HasSubstr("*** Number of handles = 2\n"));

    testing::internal::CaptureStdout();
    // Nothing in this test leaves a deref behind, so the heading and a zero count are the whole
    // output.
    fciPrintDList(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "***************************************************\n"
              "List all the derefs in the deref stack:\n"
              "\n*** Number of derefs = 0\n\n");
}

// ---- The open objects of the cache ----------------------------------------------------------

TEST_F(CInterface, TheWalkOfOpenObjectsKeepsToTheContainerAskedFor) {
    const uint16_t second = newContainer("second");
    ASSERT_NE(second, 0);
    // A failed assertion inside a helper returns from the helper alone. The wrapper carries the
    // failure up and stops this test too.
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle inDefault = closedHandle(newObject(fpiTypeObj));
    fomHandle inSecond = closedHandle(newObject(fpiTypeObj, second));
    // The walk goes by control blocks, so an object has to be open to be found. One is opened in
    // each container to tell the filters apart.
    ASSERT_EQ(fciOpenObj(&inDefault, fvcRead), 1) << errors();
    ASSERT_EQ(fciOpenObj(&inSecond, fvcRead), 1) << errors();

    // The control blocks found for a container, buffer by buffer.
    const auto walk = [](uint32_t db, uint32_t oc) {
        std::vector<const fomOCB *> found;
        fsmBC *cursor = nullptr;
        // Each call returns the head of one buffer's chain and moves the cursor to that buffer.
        // The same cursor has to be passed again to get the next one.
        for (fomOCB *ocb = fsmNextOCB(db, oc, &cursor); ocb != nullptr;
             ocb = fsmNextOCB(db, oc, &cursor)) {
            EXPECT_EQ(cursor->pOCB, ocb);
            // A buffer can hold several open objects, whose control blocks hang together by their
            // links. Stopping at the head would miss the others.
            for (const fomOCB *o = ocb; o != nullptr; o = o->link) found.push_back(o);
        }
        EXPECT_EQ(cursor, nullptr);  // the end leaves the cursor clear
        return found;
    };
    const auto has = [](const std::vector<const fomOCB *> &v, const fomOCB *ocb) {
        return std::find(v.begin(), v.end(), ocb) != v.end();
    };
    // Zero means no restriction: 0, 0 covers everything open, a database with container 0 covers
    // all its containers, and two numbers narrow the walk to one container.
    const auto all = walk(0, 0), ofDb = walk(kSysDb, 0), ofSecond = walk(kSysDb, second),
               ofDefault = walk(kSysDb, fomDefaultContainer), ofOtherDb = walk(kSysDb + 1, 0);
    EXPECT_TRUE(has(all, inDefault.ocb) && has(all, inSecond.ocb));
    EXPECT_TRUE(has(ofDb, inDefault.ocb) && has(ofDb, inSecond.ocb));
    EXPECT_TRUE(has(ofSecond, inSecond.ocb) && !has(ofSecond, inDefault.ocb));
    EXPECT_TRUE(has(ofDefault, inDefault.ocb) && !has(ofDefault, inSecond.ocb));
    EXPECT_TRUE(ofOtherDb.empty());
    // A walk broken off is started over by a null cursor.
    fsmBC *cursor = nullptr;
    const fomOCB *firstBlock = fsmNextOCB(kSysDb, second, &cursor);
    ASSERT_NE(firstBlock, nullptr);
    cursor = nullptr;
    // Nothing was opened or closed in between, so starting over must give the same first block.
    EXPECT_EQ(fsmNextOCB(kSysDb, second, &cursor), firstBlock);

    // The printer counts what the walk finds: each buffer, and each open
    // object, printed when asked for detail.
    testing::internal::CaptureStdout();
    fciPrintObjList(1);
    const std::string listed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(listed.rfind("***************************************************\n"
                           "List all the opened objects in the system buffer:\n",
                           0),
              0u);
    EXPECT_THAT(listed, HasSubstr("\n*** Buffer 1 (0x"));
    const std::string line = "OID = " + idText(fciGetObjId(&inSecond)) + ", class = fvObj";
    EXPECT_THAT(listed, HasSubstr(line));
    int buffers = 0, opened = 0;
    for (const fomOCB *ocb : all) {
        // A control block counts as an opened object only while it points to one, so this total
        // can be lower than the number of blocks found.
        if (ocb->handle.pObject != nullptr) ++opened;
    }
    {
        // A second walk counts returned heads, one for each buffer, where the vector above holds
        // every block of every chain.
        fsmBC *b = nullptr;
        while (fsmNextOCB(0, 0, &b) != nullptr) ++buffers;
    }
    EXPECT_THAT(listed,
                HasSubstr("\n*** Number of active buffers  = " + std::to_string(buffers) +
                          "\n*** Number of opened objects  = " + std::to_string(opened) + "\n"));

    // Without detail only the counts; and nothing at all until a
    // federation was opened through the interface.
    testing::internal::CaptureStdout();
    fciPrintObjList(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("OID ="), std::string::npos);
    fciSetIsSMInit(0);
    testing::internal::CaptureStdout();
    fciPrintObjList(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The flag was cleared just for the empty printout. It is set again before the two objects are
    // closed.
    fciSetIsSMInit(1);
    EXPECT_EQ(fciCloseObj(&inDefault), 1);
    EXPECT_EQ(fciCloseObj(&inSecond), 1);
}

}  // namespace
