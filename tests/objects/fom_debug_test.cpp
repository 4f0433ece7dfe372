// Diagnostics: the debugging settings at a session's first transaction,
// the object checker, the byte dump of an object and the catalog dump of a
// small FD with two partitions (the second one made by fomNewLFD) against
// its golden text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sysdb_fixture.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "ftm_entries.h"
#include "objects/fom_debug.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "storage/base/fsm_debug.h"
#include "storage/base/fsm_msg.h"
#include "storage/cache/fsm_cache.h"
#include "storage/startup/fsm_debugid.h"
#include "storage/pages/fsm_slot.h"
#include "captured_output.h"

namespace {

// Six int32 after the persistent-object head: 40 bytes in memory.
constexpr uint32_t kForty = 1820001;

void declareClasses() {
    static const bool once = [] {
        ftmEntry *fvObj = ftmFindEntry(1001);
        complete(kForty, {::base(fvObj), rec(ftmAtInt32, nullptr, 6)});
        return true;
    }();
    (void)once;
}

using fvtest::captured;

void replaceAll(std::string &s, const std::string &from, const std::string &to) {
    if (from.empty()) return;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

class Diagnostics : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClasses();
    }
};

// Any value, the empty one too, switches a setting on; the bits are set
// when a new session first begins a transaction, and the chosen options
// head the output file.
TEST_F(Diagnostics, AnyValueOfATraceSettingEvenEmptyTurnsItOn) {
    const std::string trace = dir.file("trace.out");
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        setenv("FV_DEBUG_TRACE_OBJECT", "", 1);
        setenv("FV_DEBUG_VERIFY_PAGE", "no", 1);
        setenv("FV_DEBUG_FILE", trace.c_str(), 1);
        fvsmDebugOpt = 0;
        if (bootInNewProcess(fomDBModeRead) != 0) _exit(2);
        _exit(fvsmDebugOpt == (fsmDebugOptTraceObject | fsmDebugOptVerifyPage) ? 0 : 3);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(0, 55), "Verification options: Page\nTrace options:  Object\n")
        << text.str();
}

TEST_F(Diagnostics, TheCheckerNamesAnUnknownClassAndAWrongSize) {
    uint8_t object[64] = {};
    const uint32_t unknown = 0x7FFF1234;
    memcpy(object, &unknown, 4);
    uint32_t type = 0;
    size_t size = 99;
    const char *name = nullptr;
    EXPECT_STREQ(fomDebugVerifyObj(object, 16, 23, 0, &type, &size, &name),
                 "object type is invalid");
    EXPECT_STREQ(name, "<<UNKNOWN TYPE>>");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, unknown);

    const uint32_t location = fomClassOCLoc;  // 16 bytes stored
    memcpy(object, &location, 4);
    EXPECT_EQ(fomDebugVerifyObj(object, 16, 23, 0, &type, &size, &name), nullptr);
    EXPECT_STREQ(name, "fomOCLoc");
    EXPECT_EQ(size, 16u);
    EXPECT_STREQ(fomDebugVerifyObj(object, 20, 23, 0, &type, &size, &name),
                 "object size is incorrect");
}

// Verification reads what the pages hold: an open object's place holds the
// address of its copy, which the checker looks for among the session's
// control blocks before reading anything through it. A federation just
// made, with objects open, passes; a slot marked open over bytes that are
// no copy's address, and a body overlapping another, are reported as
// failures (4650), never followed.
TEST_F(Diagnostics, VerifyingPagesWithOpenObjectsReadsOnlyWhatThePageHolds) {
    fomHandle nearH{};
    nearH.kind = fomHandleClosed;
    nearH.oid = fsmOID{kSysDb, fomDefaultContainer, 0, 0};
    fomHandle a{}, b{};
    ASSERT_EQ(fomNewObj(kForty, &nearH, &a, 0, 0, 0, nullptr), fomSuccess) << errors();
    ASSERT_EQ(fomNewObj(kForty, &nearH, &b, 0, 0, 0, nullptr), fomSuccess) << errors();
    ASSERT_EQ(a.ocb->handle.pBc, b.ocb->handle.pBc);
    const std::string clean = captured([&](FILE *s) {
        EXPECT_EQ(fsmDebugVerifyOcById(s, 0, 0, 1), fsmOK);  // every open container
    });
    EXPECT_EQ(clean.find("FAILED"), std::string::npos) << clean;
    EXPECT_NE(clean.find("Container's pages PASSED verification."), std::string::npos) << clean;
    EXPECT_TRUE(signalled().empty()) << errors();

    // The damage is done in a child, which never gives the page back.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fsmBC *pBc = a.ocb->handle.pBc;
        const unsigned slotA = a.ocb->handle.slot, slotB = b.ocb->handle.slot;
        fomCloseObj(&b, 0, om);  // its place holds its stored bytes again
        fsmSlot *eb = fsmSlotOf(pBc->pgp, ws->pageSize, slotB);
        eb->flag |= fsmSlotOpen;
        std::string out = captured([&](FILE *s) {
            if (fsmDebugVerifyOcById(s, kSysDb, fomDefaultContainer, 1) != fsmFailure) _exit(3);
        });
        if (out.find("slot " + std::to_string(slotB) + " object type is invalid!") ==
            std::string::npos)
            _exit(4);
        if (out.find("Container's pages FAILED verification.") == std::string::npos) _exit(5);
        eb->offset = fsmSlotOf(pBc->pgp, ws->pageSize, slotA)->offset + 8;
        signalled().clear();
        out = captured([&](FILE *s) { fsmDebugVerifyOcById(s, kSysDb, fomDefaultContainer, 1); });
        if (out.find("VERIFICATION FAILED: objects overlap!") == std::string::npos) _exit(6);
        if (signalled().empty() || signalled().back().number != fsmMsgVerifyFailed) _exit(7);
        _exit(0);
    });
    ASSERT_TRUE(child.exited) << fvtest::describeChildEnd(child) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    fomCloseObj(&a, 0, om);
    fomCloseObj(&b, 0, om);
}

TEST_F(Diagnostics, AFortyByteObjectPrintsEightyHexDigitsInTwoLines) {
    fomHandle nearH{};
    nearH.kind = fomHandleClosed;
    nearH.oid = fsmOID{kSysDb, fomDefaultContainer, 0, 0};
    fomHandle h{};
    ASSERT_EQ(fomNewObj(kForty, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
    ASSERT_EQ(ftmFindEntry(kForty)->local_size, 40u);
    auto *bytes = static_cast<uint8_t *>(h.data);
    for (int i = 16; i < 40; i++) bytes[i] = uint8_t(i);
    const std::string out = captured([&](FILE *s) { fomDoPrintObject(s, h.ocb, 2); });
    const size_t firstLine = out.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    EXPECT_EQ(out.substr(0, 22), "OBJ: oid #1-2-" + out.substr(14, 8)) << out;
    EXPECT_NE(out.find(", object size 40, pObject "), std::string::npos) << out;
    const std::string dump = out.substr(firstLine + 1);
    // Line one: bytes 0-31 (16 of the head, then 16 .. 31), a blank after
    // every 8; line two: bytes 32-39.
    const std::string line1 = dump.substr(0, dump.find('\n'));
    const std::string line2 = dump.substr(line1.size() + 1);
    EXPECT_EQ(line1.size(), 64u + 4u) << dump;
    EXPECT_EQ(line1.substr(34), "1011121314151617 18191a1b1c1d1e1f ");
    EXPECT_EQ(line2, "2021222324252627 \n");
    fomCloseObj(&h, 0, om);

    // A closed handle prints its identifier only, at any level.
    fomHandle closed{};
    closed.kind = fomHandleClosed;
    closed.oid = fsmOID{1, 2, 3, 4};
    EXPECT_EQ(captured([&](FILE *s) { fomDoPrintHandle(s, &closed, 2); }),
              "Handle: object not opened, OID: #1-2-3-4\n");
}

// The global catalog of an FD with a second partition made by fomNewLFD
// and a container moved into it: roots, partition objects, the system
// databases' locations and images, container entries and the moved
// container's references.
TEST_F(Diagnostics, TheCatalogDumpOfASmallFDWithTwoPartitionsMatchesItsGoldenText) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(9, "nine"));
    const int oc = fomNewOC(9, 0, 0, 0, "moved", 0);
    ASSERT_GT(oc, 0) << errors();
    fomFileId sys = fileId("", dir.file("east.FDDB")), boot = fileId("", dir.file("east.boot"));
    uint16_t east = 0;
    ASSERT_EQ(fomNewLFD("east", &sys, nullptr, &boot, "127.0.0.1:1", 0, 0, &east), fomSuccess)
        << errors();
    ASSERT_EQ(fomMoveOC(9, uint16_t(oc), east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());

    // The global catalog, then the partition's own.
    std::string out = captured([east](FILE *s) {
        fomDoPrintCatalog(s, kSysDb, 1);
        fprintf(s, "----\n");
        fomDoPrintCatalog(s, east, 1);
    });
    replaceAll(out, dir.path(), "<dir>");
    replaceAll(out, std::string(fnmLocalHostName()) + ":", "<host>:");
    // The database root's index schema version counts the schemas this
    // process has made.
    for (size_t version = out.find("Index Schema Version: "); version != std::string::npos;
         version = out.find("Index Schema Version: ", version + 1))
        out.replace(version + 22, out.find('\n', version) - version - 22, "<n>");
    const std::string golden = R"(    obj 1-1-18-1, type=fvDefaultContObj: 
    obj 1-1-37-1, type=fomDBRoot2: 
        DB Root for DBID: 1
            HIOCID: 3
            FreeOCIDs:
            LFDRefs:
                3 refs to 2
            Index Schema Version: <n>

    obj 1-1-37-2, type=fomRoot2: 
        FD Root for LFD 65535
            Name: catalogtest
            FDName: catalogtest
            FDID: 1
            lastDBID: 2
            Index schema version: 1
            LFDID: 65535
            File: <host>:<dir>/system.fv
            Journal Dir: <host>:<dir>
            Lock server: 127.0.0.1:1
            DBRefs:

    obj 1-1-37-7, type=fomOC2: 
    obj 1-1-37-9, type=fomOC2: 
    obj 1-1-37-10, type=fomLFD: 
        Name: catalogtest
        Boot file: <host>:<dir>/catalogtest.boot
        LFDID: 65535
        File: <host>:<dir>/system.fv
        Journal Dir: <host>:<dir>
        Lock server: 127.0.0.1:1

    obj 1-1-37-17, type=fomDBLocation: 
        DB Location for DB 65535
            Read_only: no
            Name: catalogtest
            isFDDB = 1, numReplicas = 1, numTieBreakers = 0

    obj 1-1-37-18, type=fomDBRep: 
        LFDID: 65535 Weight: 1 DB: 65535

    obj 1-1-37-21, type=fomDBLocation: 
        DB Location for DB 9
            Read_only: no
            Name: nine
            isFDDB = 0, numReplicas = 1, numTieBreakers = 0

    obj 1-1-37-22, type=fomDBRep: 
        LFDID: 65535 Weight: 1 DB: 9

    obj 1-1-37-25, type=fomDB2: 
        DB Object for DB 9
            Name: nine
            DB file: <host>:<dir>/db9.fv

    obj 1-1-37-29, type=fomLFD: 
        Name: east
        Boot file: <host>:<dir>/east.boot
        LFDID: 2
        File: <host>:<dir>/east.FDDB
        Journal Dir: <host>:<dir>
        Lock server: 127.0.0.1:1

    obj 1-1-37-36, type=fomDBLocation: 
        DB Location for DB 2
            Read_only: no
            Name: east
            isFDDB = 1, numReplicas = 1, numTieBreakers = 0

    obj 1-1-37-37, type=fomDBRep: 
        LFDID: 2 Weight: 1 DB: 2

----
    obj 2-1-19-1, type=fvDefaultContObj: 
    obj 2-1-37-1, type=fomDBRoot2: 
        DB Root for DBID: 2
            HIOCID: 6
            FreeOCIDs:
            LFDRefs:
            Index Schema Version: <n>

    obj 2-1-37-2, type=fomRoot2: 
        FD Root for LFD 2
            Name: east
            FDName: catalogtest
            FDID: 1
            lastDBID: 0
            Index schema version: 1
            LFDID: 2
            File: <host>:<dir>/east.FDDB
            Journal Dir: <host>:<dir>
            Lock server: 127.0.0.1:1
            DBRefs:
                3 refs to 1
                1 refs to 9

    obj 2-1-37-7, type=fomOC2: 
    obj 2-1-37-9, type=fomOCLoc: 
    obj 2-1-37-11, type=fomOCLoc: 
    obj 2-1-37-13, type=fomOCLoc: 
    obj 2-1-37-15, type=fomOCLoc: 
)";
    EXPECT_EQ(out, golden);
    // At level 0 only the object lines.
    const std::string brief = captured([](FILE *s) { fomDoPrintCatalog(s, kSysDb, 0); });
    EXPECT_EQ(std::count(brief.begin(), brief.end(), '\n'), 14) << brief;
}

}  // namespace
