// Journal records: every kind goes through a journal file and back and
// prints its line; a journal written by hand on a big-endian machine reads
// back converted; the codecs refuse what the format does not allow.
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "journal_format.h"
#include "journal_support.h"
#include "storage/format/fsm_filerec.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "transactions/fsm_logprint.h"

using jtest::JournalSession;
using ::testing::ElementsAre;

namespace {

// The record fields are plain char pointers, so literals need the cast. Nothing may write through
// or free such a pointer; the tests pass just decoded records to fsmLogFreeRecord, never ones
// built with this helper.
char *s(const char *text) { return const_cast<char *>(text); }

// Two images and a tie-breaker, as a replica list in memory.
struct Replicas {
    // The values are system name, file name, weight, partition and lock host. All of them are set
    // and the weight is not 0, because an image that lacks a host or a weight is refused with
    // 4875.
    fsmLogReplName a{s("sys1"), s("/db/a"), 1, 2, s("lh1")};
    fsmLogReplName b{s("sys2"), s("/db/b"), 2, 3, s("lh2")};
    // Unlike an image, a tie-breaker has neither system nor file name and a weight of 0.
    fsmLogTieBkr tie{nullptr, nullptr, 0, 4, s("lh3")};
    // The array points at the members of this same object, so a copy of the struct would still
    // refer to the images of the one it was copied from.
    fsmLogReplName *images[2] = {&a, &b};
    // The list returned holds pointers into this object, which must therefore outlive every record
    // made from it. Without the tie-breaker both the flag and the pointer are cleared, so that the
    // two agree.
    fsmLogReplList list(bool withTie) {
        return {withTie ? 1 : 0, withTie ? &tie : nullptr, 2, images};
    }
};

struct Case {
    const char *name;
    int kind;
    // A function rather than a finished record, because several cases fill the same static
    // buffers. The contents are put in place when the test runs, not when the table of cases is
    // built.
    std::function<fsmLogRecord()> make;
    // The exact text expected from print_log_entry in its full form. Just the pointer is kept, so
    // the text must be a literal or a string that lives as long as the program.
    const char *printed;
};

Replicas replicas;
// Room for the 16 bytes of the map's header and three entries of 4 bytes, 28 in all. The alignment
// is needed because vmap() looks at the bytes as an fsmVmap.
alignas(8) uint8_t vmapBytes[16 + 4 * 3];
// Shared by the free-page map case and the stored page case. Each fills the buffer afresh in its
// make function, so neither depends on which of them ran first.
alignas(8) uint8_t pageBytes[8192];
ocDisk ocRecord;
fsmRegion regions[2] = {{5, 2}, {100, 5}};
uint8_t key[3] = {9, 8, 7};

// Fills the one shared map and returns a pointer to it, so two records built with it share the
// same bytes. mapSize must agree with the number of entries, as the size of an encoded map is 16 +
// 4 x mapSize.
fsmVmap *vmap() {
    fsmVmap *m = reinterpret_cast<fsmVmap *>(vmapBytes);
    m->vNum = 7;
    m->updateTS = 8;
    m->lPages = 2;
    m->mapSize = 3;
    m->hint = 1;
    m->flag = 0;
    // The three entries show three forms in the printed map: entry 0, which is 0, does not appear,
    // entry 1 prints as 10, and entry 2, with the small bit set, prints as 11s.
    uint32_t entries[3] = {0, 10, 11 | fsmVmapSmall};
    memcpy(vmapBytes + 16, entries, sizeof entries);
    return m;
}

const char *const kReplicaText =
    "tie breaker: weight = 0, lfdId = 4, lock server host = lh3\n"
    "replicas:\n"
    "\tsysname = sys1, fname = /db/a\n\t\tweight = 1, lfdId = 2, lock server host = lh1\n"
    "\tsysname = sys2, fname = /db/b\n\t\tweight = 2, lfdId = 3, lock server host = lh2\n";

// Begins with the colon so that ocText can put the kind's label in front. Here the images come
// before the tie-breaker, the other way round from kReplicaText.
const char *const kOcText =
    ":\n    logical 1:2, physical 3:4, root page=5, flags = 0x10\n"
    "    oc name = cont, numReplicas = 2:\n"
    "    sys1:/db/a weight=1 lfd=2 lockHost=lh1\n"
    "    sys2:/db/b weight=2 lfd=3 lockHost=lh2\n"
    "    tie breaker: lfd=4 lockHost=lh3\n";

// One record serves the four container kinds, whose texts differ just in the label. The physical
// container, 4, is given before the physical database, 3, while the text shows them as 3:4.
fsmLogRecord ocRec() {
    fsmLogRecord r{};
    r.oc = {1, 2, 4, 3, 0x10, 5, s("cont"), replicas.list(true)};
    return r;
}

std::string ocText(const char *label) { return std::string(label) + kOcText; }

std::vector<Case> cases() {
    // These strings are static because the cases keep their c_str() pointers, which are used long
    // after this function has returned.
    static const std::string coc = ocText("COC"), addoc = ocText("ADDOC"), deloc = ocText("DELOC"),
                             comoc = ocText("COMOC");
    static const std::string repFile = std::string(
                                           "CREATE_DBREP_FILE:\n    dbId = 5, newLfdId = 6\n") +
                                       kReplicaText;
    // Spelled out instead of reusing kReplicaText, since this record is built without a
    // tie-breaker and its text then has no tie-breaker line.
    static const std::string delRepFile =
        "DEL_DBREP_FILE:\n    dbId = 5, oldLfdId = 6\nreplicas:\n"
        "\tsysname = sys1, fname = /db/a\n\t\tweight = 1, lfdId = 2, lock server host = lh1\n"
        "\tsysname = sys2, fname = /db/b\n\t\tweight = 2, lfdId = 3, lock server host = lh2\n";
    static const std::string mvRepFile =
        std::string(
            "MV_DBREP_FILE:\n    dbId = 5, lfdId = 6, catalogOnly = 1, new system name = ns, "
            "new file name = nf\n") +
        kReplicaText;
    static const std::string tieBkr =
        std::string(
            "DB_TIEBKR:\n    type = 1, dbId = 5\n"
            "    Old: weight = 0, lfdId = 4, lock server host = lh3\n") +
        kReplicaText;
    // The text of the map that vmap() builds, shared by the two kinds that delete a map. A change
    // to the values there has to be repeated here.
    static const std::string dump =
        "\tvNum 7 updateTS 8 lPages 2 mapSize 3 hint 1 flag 0\n\t1: 10\n\t2: 11s\n";
    static const std::string delMap = "DELETE map 1-2-300-4:\n" + dump;
    static const std::string delLarge = "DELETE Large map 1-2-300-0:\n" + dump;
    // One case a row or two, each record built in a one-line lambda.
    // clang-format off
    return {
        {"Add", FSM_LOG_ADD, [] { fsmLogRecord r{}; r.add = {{1, 2, 300, 4}, 5, 6}; return r; },
         "ADD map entry 1-2-300-4 next = 5 last = 6\n"},
        {"DeleteMap", FSM_LOG_DELETE_MAP,
         [] { fsmLogRecord r{}; r.delMap = {{1, 2, 300, 4}, vmap()}; return r; }, delMap.c_str()},
        {"UpdateOc", FSM_LOG_UPDATE_OC,
         [] {
             // Cleared first, so that the fields not set below are zero in the encoded bytes. The
             // text shows just database 5 and container 9; the root page and the time stamp are
             // covered by the comparison of the encodings.
             memset(&ocRecord, 0, sizeof ocRecord);
             ocRecord.logicalDbId = 5;
             ocRecord.ocNum = 9;
             ocRecord.rootPage = 1234;
             ocRecord.updateTS = 99;
             fsmLogRecord r{};
             r.update.oc = &ocRecord;
             return r;
         },
         "UPDATE OC of oc 5:9\n"},
        {"Beot", FSM_LOG_BEOT, [] { return fsmLogRecord{}; }, "BEOT\n"},
        {"FreePageMap", FSM_LOG_FPMAP,
         [] {
             memset(pageBytes, 0, sizeof pageBytes);
             fsmPG *pg = reinterpret_cast<fsmPG *>(pageBytes);
             pg->arch = 23;
             // A hole offset equal to the page size, 8192, says that the page has no hole. Any
             // smaller value would be taken as the start of a chain of holes.
             pg->hole = 8192;
             pg->pNum = 17;
             uint32_t pair[2] = {40, 3};
             // The page header takes 32 bytes, so the pair lands at the start of the body.
             memcpy(pageBytes + 32, pair, sizeof pair);
             fsmLogRecord r{};
             r.fpmap.page = pageBytes;
             return r;
         },
         "FPMAP\n"},
        {"Coc", FSM_LOG_COC, ocRec, coc.c_str()},
        {"DeleteLargeMap", FSM_LOG_DELETE_LARGE_MAP,
         [] { fsmLogRecord r{}; r.delLargeMap = {{1, 2, 300, 0}, vmap(), regions}; return r; },
         delLarge.c_str()},
        {"UpgradeFile", FSM_LOG_UPGRADE_FILE,
         [] { fsmLogRecord r{}; r.upgradeFile = {7, 1, 2, 3, 4}; return r; },
         "UPGRADE_FILE:\n    dbId = 7, old = 1:2, new = 3:4\n"},
        {"Link", FSM_LOG_LINK, [] { fsmLogRecord r{}; r.link = {1, 2, 3, 4}; return r; },
         "LINK ppage = 1, next = 2, npage = 3, prev = 4\n"},
        {"Prepare", FSM_LOG_PREPARE, [] { fsmLogRecord r{}; r.prepare = {3, s("xid-1")}; return r; },
         "PREPARE type=3, data=xid-1\n"},
        {"PageAsStored", FSM_LOG_PAGE,
         [] {
             // The factor is odd, so the pattern runs through all 256 byte values before it
             // repeats: 1, 14, 27 and so on. A shifted or swapped byte would show when the
             // encodings are compared.
             for (size_t i = 0; i < sizeof pageBytes; i++) pageBytes[i] = uint8_t(i * 13 + 1);
             pageBytes[0] = 3;  // stored by a big-endian machine: kept as it stands
             fsmLogRecord r{};
             r.page = {12, 77, 8192, pageBytes};
             return r;
         },
         "PAGE db 12 page 77: 8192 bytes as stored, machine type 3\n"},
        {"PageMadeInTheTransaction", FSM_LOG_PAGE,
         [] { fsmLogRecord r{}; r.page = {12, 78, 0, nullptr}; return r; },
         "PAGE db 12 page 78: made in the transaction, nothing to put back\n"},
        {"AddOc", FSM_LOG_ADDOC, ocRec, addoc.c_str()},
        {"DelOc", FSM_LOG_DELOC, ocRec, deloc.c_str()},
        {"ComOc", FSM_LOG_COMOC, ocRec, comoc.c_str()},
        {"DelDb", FSM_LOG_DELDB, [] { fsmLogRecord r{}; r.db = {9}; return r; }, "DELDB dbId = 9\n"},
        {"CreDb", FSM_LOG_CREDB, [] { fsmLogRecord r{}; r.db = {9}; return r; },
         "CREDB:\n    dbId = 9\n"},
        {"Connect", FSM_LOG_CONNECT,
         [] { fsmLogRecord r{}; r.ref = {2, 99, s("lh"), s("jh"), s("/j/p"), 1}; return r; },
         "CONNECT:\n    lfdId = 2, tid=99, lockHost=lh upgraded=1\n    log=jh:/j/p\n"},
        {"ConnectWithoutNames", FSM_LOG_CONNECT,
         [] { fsmLogRecord r{}; r.ref = {2, 99, nullptr, nullptr, s(""), 0}; return r; },
         "CONNECT:\n    lfdId = 2, tid=99, lockHost=<NIL> upgraded=0\n    log=<NIL>:\n"},
        {"MoveOc", FSM_LOG_MOVEOC, [] { fsmLogRecord r{}; r.moveOc = {3, 4, 5, 6, 7}; return r; },
         "MOVEOC ocNum = 4, dbId = 3, homeLfd = 5, oldLfd = 6 newLfd = 7\n"},
        {"MoveDb", FSM_LOG_MOVEDB,
         [] { fsmLogRecord r{}; r.moveDb = {2, 3, 4, 5, s("name"), s("sys"), s("file")}; return r; },
         "MOVEDB:\n    DB: 3, type: 2, from 4 to 5\n    db name = name\n"},
        {"Bcom", FSM_LOG_BCOM, [] { return fsmLogRecord{}; }, "BCOM\n"},
        {"Ecom", FSM_LOG_ECOM, [] { return fsmLogRecord{}; }, "ECOM\n"},
        {"CreLfd", FSM_LOG_CRELFD,
         [] { fsmLogRecord r{}; r.lfd = {6, s("s"), s("f"), nullptr, s("bf")}; return r; },
         "CRELFD:\n    dbId = 6 sysName = s\n    fName = f bootSysName = <NIL> bootFName = bf\n"},
        {"DelLfd", FSM_LOG_DELLFD,
         [] { fsmLogRecord r{}; r.lfd = {6, s("s"), s("f"), nullptr, s("bf")}; return r; },
         "DELLFD dbId = 6 sysName = s fName = f bootSysName = <NIL> bootFName = bf\n"},
        {"CreIdx", FSM_LOG_CREIDX, [] { fsmLogRecord r{}; r.newIdx = {{1, 2, 3, 4}}; return r; },
         "CREIDX:\n    Index OID: 1-2-3-4 \n"},
        {"DelIdx", FSM_LOG_DELIDX,
         [] { fsmLogRecord r{}; r.delIdx = {{1, 2, 3, 4}, 5, 6, 7, 8, {9, 10, 11, 12}}; return r; },
         "DELIDX:\n    Index OID: 1-2-3-4 \n    Domain   : 5 \n    Idx Oc   : 6 \n"
         "    Root Pg  : 7      Root Pg2: 8\n    Desc  OID: 9-10-11-12 \n"},
        {"CrIObj", FSM_LOG_CRIOBJ,
         [] { fsmLogRecord r{}; r.idx = {{1, 2, 3, 4}, {3, key}}; return r; },
         "CRIOBJ:\n    Index OID: 1-2-3-4 , KeyLen = 3\n"},
        {"DlIObj", FSM_LOG_DLIOBJ,
         [] { fsmLogRecord r{}; r.idx = {{1, 2, 3, 4}, {0, nullptr}}; return r; },
         "DLIOBJ:\n    Index OID: 1-2-3-4 , KeyLen = 0\n"},
        {"CreateDbRepObj", FSM_LOG_CREATE_DBREP_OBJ,
         [] { fsmLogRecord r{}; r.createDbRepObj = {5, 6, 2}; return r; },
         "CREATE_DBREP_OBJ:\n    dbId = 5, lfdId = 6\n"},
        {"CreateDbRepFile", FSM_LOG_CREATE_DBREP_FILE,
         [] { fsmLogRecord r{}; r.dbRepFile = {5, 6, replicas.list(true)}; return r; },
         repFile.c_str()},
        {"DelDbRepObj", FSM_LOG_DEL_DBREP_OBJ,
         [] { fsmLogRecord r{}; r.delDbRepObj = {5, 6, 7, 2}; return r; },
         "DEL_DBREP_OBJ:\n    dbId = 5, lfdId = 6, weight = 7\n"},
        {"DelDbRepFile", FSM_LOG_DEL_DBREP_FILE,
         [] { fsmLogRecord r{}; r.dbRepFile = {5, 6, replicas.list(false)}; return r; },
         delRepFile.c_str()},
        {"DelDbObj", FSM_LOG_DEL_DB_OBJ,
         [] { fsmLogRecord r{}; r.delDbObj = {5, 6, s("db"), s("sys"), nullptr}; return r; },
         "DEL_DB_OBJ:\n    dbId = 5, lfdId = 6, db name = db, system name = sys, file name = <NIL>\n"},
        {"DelDbLoc", FSM_LOG_DEL_DB_LOC,
         [] { fsmLogRecord r{}; r.delDbLoc = {41, 1, s("ruled")}; return r; },
         "DEL_DB_LOC:\n    dbId = 41, name = ruled, flags = 1\n"},
        {"ChgDbRepWeight", FSM_LOG_CHG_DBREP_WEIGHT,
         [] { fsmLogRecord r{}; r.chgDbRepWt = {5, 6, 7}; return r; },
         "CHG_DBREP_WEIGHT:\n    dbId = 5, lfdId = 6, weight = 7\n"},
        {"MvDbRepFile", FSM_LOG_MV_DBREP_FILE,
         [] { fsmLogRecord r{}; r.mvDbRepFile = {5, 6, 1, s("ns"), s("nf"), replicas.list(true)}; return r; },
         mvRepFile.c_str()},
        {"CreDbTieBkrObj", FSM_LOG_CRE_DBTIEBKR_OBJ,
         [] { fsmLogRecord r{}; r.dbTieBkrObj = {5, 6}; return r; },
         "CRE_DBTIEBKR_OBJ:\n    dbId = 5, lfdId = 6\n"},
        {"ChgDbTieBkrObj", FSM_LOG_CHG_DBTIEBKR_OBJ,
         [] { fsmLogRecord r{}; r.dbTieBkrObj = {5, 6}; return r; },
         "CHG_DBTIEBKR_OBJ:\n    dbId = 5, old lfdId = 6\n"},
        {"DelDbTieBkrObj", FSM_LOG_DEL_DB_TIEBKR_OBJ,
         [] { fsmLogRecord r{}; r.dbTieBkrObj = {5, 6}; return r; },
         "DEL_DB_TIEBKR_OBJ:\n    dbId = 5, lfdId = 6\n"},
        {"DbTieBkr", FSM_LOG_DB_TIEBKR,
         [] { fsmLogRecord r{}; r.dbTieBkr = {1, 5, &replicas.tie, nullptr, replicas.list(true)}; return r; },
         tieBkr.c_str()},
        {"AttachDb", FSM_LOG_ATTACHDB,
         [] { fsmLogRecord r{}; r.attachDb = {1, 2, s("h"), s("/p")}; return r; },
         "ATTACHDB:\n    old dbId = 1, new dbId = 2\n    host = h, path = /p\n"},
        {"PurgeAps", FSM_LOG_PURGEAPS, [] { fsmLogRecord r{}; r.nukeLfd.lfdId = 7; return r; },
         "PURGEAPS:\n      lfdId = 7\n"},
        {"PurgeApsWithCatalog", FSM_LOG_PURGEAPS,
         [] {
             fsmLogRecord r{};
             // The case above sets lfdId alone and prints a single line. Here the other fields are
             // filled as well, and the text gains the name, the boot file, the system database,
             // the journal and the location.
             r.nukeLfd = {7, 1, 1, 0, s("east"), s("bh"), s("/b"), s("sh"), s("/s"), s("jh"),
                          s("/j"), s("lh"), 1, s("east"), 0, 1};
             return r;
         },
         "PURGEAPS:\n      lfdId = 7\n      name = east, flags = 1, weight = 0\n"
         "      boot = bh:/b\n      system database = sh:/s\n      journal = jh:/j, lock host = lh\n"
         "      location = 1, name = east, flags = 0, image weight = 1\n"},
        {"ChgLfd", FSM_LOG_CHG_LFD,
         [] {
             fsmLogRecord r{};
             // Nearly every string differs from the others, so a field printed in the wrong place
             // would change the text. The last one, the journal path of the boot file, is null and
             // prints as <NIL>.
             r.chgLfd = {7,       1,       0,         9,        1,        1,        1,
                         9,       7,       8192,      s("lh"),  s("sh"),  s("/s"),  s("jh"),
                         s("/j"), s("bh"), s("/b"),   s("east"), s("fd"), s("rl"),  s("rs"),
                         s("/r"), s("rj"), s("/rj"),  s("nh"),  s("/n"),  s("bh"),  s("/b"),
                         s("bl"), s("bs"), s("/bs"),  s("bj"),  nullptr};
             return r;
         },
         "CHG_LFD:\n      lfdId = 7, flags = 1, moved = 1\n"
         "      system database = sh:/s, journal = jh:/j, lock host = lh\n"
         "      boot = bh:/b\n"
         "      root: name = east, FD name = fd, FD number = 9, flags = 0\n"
         "      root: system database = rs:/r, journal = rj:/rj, lock host = rl\n"
         "      new system database = nh:/n, boot written = bh:/b\n"
         "      boot file: kind 1, FD 9, partition 7, page size 8192, system database = bs:/bs,"
         " journal = bj:<NIL>, lock host = bl\n"},
    };
    // clang-format on
}

// The payload bytes of a record, encoded apart from the session's buffer.
std::vector<uint8_t> payload(int kind, const fsmLogRecord &record) {
    // The array starts out empty and the encoder allocates it as it writes. It belongs to this
    // function, which frees it after copying the bytes out.
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    EXPECT_EQ(fsmLogEncodePayload(&buf, kind, &record), fsmOK);
    // buf.pos is the number of bytes written, which may be less than the array has room for. For a
    // kind without payload it is 0 and the vector comes out empty.
    std::vector<uint8_t> bytes(array.data, array.data + buf.pos);
    free(array.data);
    return bytes;
}

// GoogleTest finds this by the argument's type and uses it in messages, which then show the case's
// name instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Joins the journal session with the case parameter, so every case runs in a session object of its
// own.
class RecordRoundTrip : public JournalSession, public ::testing::WithParamInterface<Case> {};

TEST_P(RecordRoundTrip, WritesReadsAndPrintsEveryField) {
    const Case &c = GetParam();
    begin(primary(1, "j1"));
    // Made once and used for both the encoding and the append, so the two work on the same
    // buffers.
    const fsmLogRecord original = c.make();
    const std::vector<uint8_t> written = payload(c.kind, original);
    // Returns the offset at which the record starts, which is compared with the reader's position
    // below. The 3 is the id expected in the header.
    int32_t start = append(c.kind, original, 3);

    // Back from the file through the descriptor, as recovery reads.
    desc()->position = 0;
    ASSERT_EQ(start_reading_log(desc(), nullptr, nullptr), fsmOK);
    ASSERT_EQ(desc()->position, start);
    fsmLogVerified v;
    ASSERT_EQ(fsmLogReadRecord(desc(), &v), fsmOK);
    const fsmLog &header = v.header;
    EXPECT_EQ(header.type, c.kind);
    EXPECT_EQ(header.id, 3);
    EXPECT_EQ(header.tranId, 77u);
    // The header's length counts the payload alone, without the 14 bytes of the header or the 4 of
    // the check.
    EXPECT_EQ(header.length, written.size());
    fsmLogRecord decoded;
    ASSERT_EQ(fsmLogDecodePayload(&v.payload, c.kind, &decoded), fsmOK);
    // Every field survived: the decoded record encodes to the same bytes.
    EXPECT_EQ(payload(c.kind, decoded), written);

    jtest::StdoutCapture out;
    EXPECT_EQ(print_log_entry(c.kind, &decoded, 0), fsmOK);
    EXPECT_EQ(out.text(), c.printed);
    // Decoding allocated what the record points to, so it is released here. The record built by
    // the case is not, as its pointers lead to literals and static buffers.
    fsmLogFreeRecord(c.kind, &decoded);
    EXPECT_TRUE(numbers().empty());
}

// Case names become part of the test names, so they have to be unique and made of letters and
// digits. Kinds with two cases, such as CONNECT and PAGE, therefore need a second name.
INSTANTIATE_TEST_SUITE_P(EveryKind, RecordRoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(JournalSession, FixedPayloadsHaveTheirSizes) {
    struct Size {
        int kind;
        fsmLogRecord record;
        size_t bytes;
    };
    // With all fields zero the strings and lists are empty, and what remains is the fixed part of
    // each payload.
    fsmLogRecord empty{};
    // The sizes are those of the packed fields, not of the structs in memory. ADD has a map
    // address of 2 + 2 + 4 + 2 bytes and two page numbers of 4, which makes 18; PAGE has 2 + 4 + 4
    // = 10.
    Size sizes[] = {{FSM_LOG_ADD, empty, 18},
                    {FSM_LOG_UPGRADE_FILE, empty, 6},
                    {FSM_LOG_LINK, empty, 16},
                    {FSM_LOG_DELDB, empty, 2},
                    {FSM_LOG_MOVEOC, empty, 16},
                    {FSM_LOG_CREIDX, empty, 8},
                    {FSM_LOG_DELIDX, empty, 27},
                    {FSM_LOG_CREATE_DBREP_OBJ, empty, 10},
                    {FSM_LOG_DEL_DBREP_OBJ, empty, 14},
                    {FSM_LOG_CHG_DBREP_WEIGHT, empty, 10},
                    {FSM_LOG_CRE_DBTIEBKR_OBJ, empty, 6},
                    {FSM_LOG_PURGEAPS, empty, 4},
                    {FSM_LOG_PAGE, empty, 10},
                    {FSM_LOG_BEOT, empty, 0},
                    {FSM_LOG_ECOM, empty, 0}};
    for (const Size &sz : sizes) EXPECT_EQ(payload(sz.kind, sz.record).size(), sz.bytes) << sz.kind;
    // A replica list with no image and no tie-breaker is two zero words.
    fsmLogRecord rep{};
    rep.dbRepFile = {1, 2, {0, nullptr, 0, nullptr}};
    std::vector<uint8_t> bytes = payload(FSM_LOG_CREATE_DBREP_FILE, rep);
    // The first 6 bytes are the database number, 2 bytes, and the partition, 4 bytes. The 8 after
    // them are the tie-breaker flag and the number of images.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.end()), std::vector<uint8_t>(8, 0));
}

// A page image spelled out from its layout: u16 database, u32 page, u32
// count, then the page exactly as the file held it (a big-endian page's
// bytes are not converted by the writer); a page the transaction made is
// the ten bytes of its head with a count of 0.
TEST_F(JournalSession, PagePayloadIsLaidOutAsStored) {
    static uint8_t stored[8192];
    for (size_t i = 0; i < sizeof stored; i++) stored[i] = uint8_t(i * 7 + 5);
    stored[0] = 3;
    fsmLogRecord r{};
    // Each byte of the two numbers differs, so the order can be read off the result: 0x0C0D must
    // come out as 0D 0C.
    r.page = {0x0C0D, 0x00010203, 8192, stored};
    // The head takes ten bytes: 0D 0C for the database, 03 02 01 00 for the page, and 00 20 00 00
    // for the count, as 8192 is 0x2000. The stored page follows without any change.
    std::vector<uint8_t> expected = {0x0D, 0x0C, 0x03, 0x02, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00};
    expected.insert(expected.end(), stored, stored + sizeof stored);
    EXPECT_EQ(payload(FSM_LOG_PAGE, r), expected);

    r.page = {0x0C0D, 0x00010204, 0, nullptr};
    EXPECT_EQ(payload(FSM_LOG_PAGE, r),
              (std::vector<uint8_t>{0x0D, 0x0C, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// A purged database's location: u16 number, u32 flags, counted name with
// its NUL, little-endian as this build writes.
TEST_F(JournalSession, ALocationOfAPurgedDatabaseIsItsNumberFlagsAndName) {
    fsmLogRecord r{};
    // The number 0x0129 needs both of its bytes, which appear as 29 01. The count before the name
    // is 3, two letters and the NUL.
    r.delDbLoc = {0x0129, 1, s("db")};
    EXPECT_EQ(payload(FSM_LOG_DEL_DB_LOC, r),
              (std::vector<uint8_t>{0x29, 0x01, 1, 0, 0, 0, 3, 0, 0, 0, 'd', 'b', 0}));
}

TEST_F(JournalSession, NullAndEmptyStringsKeepTheirForms) {
    fsmLogRecord r{};
    // The null host and the empty path are different values, and a reader must be able to tell
    // them apart again. The count makes that possible, because a string that exists has at least
    // its NUL to count.
    r.attachDb = {1, 2, nullptr, s("")};
    std::vector<uint8_t> bytes = payload(FSM_LOG_ATTACHDB, r);
    // u16, u16, then a null string (a zero count) and an empty one (count 1, NUL).
    EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()),
                ElementsAre(0, 0, 0, 0, 1, 0, 0, 0, 0));
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    // Decoding works on a buffer filled from the bytes just written, so no journal file is
    // involved and its limit is exactly their number.
    ASSERT_EQ(log_buf_fill_from_memory(&buf, bytes.data(), uint32_t(bytes.size())), fsmOK);
    fsmLogRecord back;
    ASSERT_EQ(fsmLogDecodePayload(&buf, FSM_LOG_ATTACHDB, &back), fsmOK);
    EXPECT_EQ(back.attachDb.host, nullptr);
    // Asserted before the comparison, so that a path decoded as null is reported as such.
    ASSERT_NE(back.attachDb.path, nullptr);
    EXPECT_STREQ(back.attachDb.path, "");
    // The decoded record and the buffer's array are separate allocations, so each has its own
    // release.
    fsmLogFreeRecord(FSM_LOG_ATTACHDB, &back);
    free(array.data);
}

// ---- Refusals -----------------------------------------------------------------------------

struct Refusal {
    const char *name;
    int kind;
    std::vector<uint8_t> payload;  // little-endian, as this build writes
    // The one message number that the refusal must signal. A refusal that set off further messages
    // would fail the test.
    uint32_t message;
};

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.name; }

class PayloadRefusal : public JournalSession, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PayloadRefusal, IsSignalledAndLeavesNothingAllocated) {
    const Refusal &r = GetParam();
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    // The buffer then holds exactly the payload, so a count that reaches past the last byte is a
    // count past the record.
    ASSERT_EQ(log_buf_fill_from_memory(&buf, r.payload.data(), uint32_t(r.payload.size())), fsmOK);
    fsmLogRecord record;
    // A refused payload gives 0. That is a different answer from fsmNotFound, which stands for a
    // kind number not in use.
    EXPECT_EQ(fsmLogDecodePayload(&buf, r.kind, &record), 0);
    EXPECT_THAT(numbers(), ElementsAre(r.message));
    free(array.data);
    // LeakSanitizer checks that the failed decode released what it made.
}

// Three faults of form have their own numbers: 4713 for bytes left over, 4714 for a string without
// its NUL and 4641 for a length that does not fit. The huge string count is 0x7FFFFFFF against one
// byte left, and the image count is 65535 with nothing behind it. The page of another size has a
// count of 4 that agrees with its 4 bytes, so it is the session's page size, 8192, that it breaks.
INSTANTIATE_TEST_SUITE_P(
    Codecs, PayloadRefusal,
    ::testing::Values(
        // A DELDB payload of 3 bytes: one left over after its field.
        Refusal{"BytesLeftOver", FSM_LOG_DELDB, {9, 0, 0xEE}, 4713},
        // A LINK cut after two words.
        Refusal{"FieldPastTheRecord", FSM_LOG_LINK, {1, 0, 0, 0, 2, 0, 0, 0}, 4641},
        // PREPARE whose string lacks its NUL.
        Refusal{"StringWithoutNul", FSM_LOG_PREPARE, {0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}, 4714},
        // A string count far beyond the record: refused before allocating.
        Refusal{
            "HugeStringCount", FSM_LOG_PREPARE, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 4641},
        // A page map whose count is not 16 + 4 x mapSize.
        Refusal{"PageMapOfAnotherSize",
                FSM_LOG_DELETE_MAP,
                {1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 20, 0, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0,  0, 0, 0, 0},
                4641},
        // A page image of another size than the session's pages.
        Refusal{
            "PageOfAnotherSize", FSM_LOG_PAGE, {1, 0, 2, 0, 0, 0, 4, 0, 0, 0, 9, 9, 9, 9}, 4641},
        // A page image count beyond the record.
        Refusal{"PageCutShort", FSM_LOG_PAGE, {1, 0, 2, 0, 0, 0, 0, 0x20, 0, 0, 9, 9}, 4641},
        // A replica list claiming more images than the record holds.
        Refusal{"TooManyImages",
                FSM_LOG_CREATE_DBREP_FILE,
                {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0},
                4641},
        // An image whose weight is 0 breaks the replica invariants.
        Refusal{"ImageWithoutWeight",
                FSM_LOG_CREATE_DBREP_FILE,
                {1, 0, 2, 0, 0,   0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 's', 0,
                 2, 0, 0, 0, 'f', 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 'h', 0},
                4875}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JournalSession, ReplicaInvariantsAreCheckedOnWriting) {
    // Everything is in order except the lock host, so the refusal can be laid to that field.
    fsmLogReplName noHost{s("sys"), s("file"), 1, 2, nullptr};
    fsmLogReplName *images[] = {&noHost};
    fsmLogRecord r{};
    r.dbRepFile = {1, 2, {0, nullptr, 1, images}};
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    // The writer applies the same rule as the reader and signals the same number, 4875, so such a
    // list does not get into a journal in the first place.
    EXPECT_EQ(fsmLogEncodePayload(&buf, FSM_LOG_CREATE_DBREP_FILE, &r), 0);
    ASSERT_THAT(numbers(), ElementsAre(4875u));
    // Since 4875 covers several rules, the text is searched for the name of the field to see that
    // the right one was applied.
    EXPECT_NE(signalled()[0].text.find("pLogRepl->lockHost"), std::string::npos);
    // Released even though the encoding failed, because the array may have grown before the fault
    // was met.
    free(array.data);
}

TEST_F(JournalSession, UnusedKindNumbersAreNoKinds) {
    // A number that is taken into use later has to leave this list, and the count of kinds in the
    // next test then rises. 107 is also the number that the printing test uses as an unknown kind.
    for (int kind : {0, 13, 100, 107, 110, 126, 133}) {
        EXPECT_FALSE(fsmLogKindKnown(kind)) << kind;
        fsmLogArray array{nullptr, 0};
        log_buf buf;
        log_buf_init(&buf, &array);
        fsmLogRecord record;
        // An unknown kind is told to the caller by the result alone, without a message, and before
        // any payload is needed: the buffer here is empty.
        EXPECT_EQ(fsmLogDecodePayload(&buf, kind, &record), fsmNotFound);
    }
    EXPECT_TRUE(numbers().empty());
}

// The table of record kinds: the physical undo (which walks back to the
// last logical record) can meet only physical kinds, so every physical
// kind but INFO has a physical undo action and no logical kind has one;
// every kind has its own name and a scan action; the kinds without
// payload are exactly those whose encoding writes nothing.
TEST_F(JournalSession, EveryKindHasItsRowWithTheUndoOfItsSide) {
    // Relies on the order of the enumeration, with the physical actions standing together from
    // fsmLogUndoNothing to fsmLogUndoLink. An action added on either side has to keep that range
    // intact.
    auto physicalUndo = [](fsmLogUndoAction a) {
        return a >= fsmLogUndoNothing && a <= fsmLogUndoLink;
    };
    std::set<std::string> names;
    int kinds = 0;
    // The header stores the kind in one byte, so these 256 numbers are all that a journal can
    // hold.
    for (int kind = 0; kind < 256; kind++) {
        const fsmLogKindInfo *row = fsmLogKindOf(kind);
        // The table and fsmLogKindKnown must agree on unused numbers too, so this is checked
        // before rows that are null are passed over.
        EXPECT_EQ(row != nullptr, fsmLogKindKnown(kind) != 0) << kind;
        if (row == nullptr) continue;
        kinds++;
        // insert reports false for a name that is already in the set, which is how two kinds
        // sharing a name are caught.
        EXPECT_TRUE(names.insert(row->name).second) << row->name;
        EXPECT_STREQ(fsmLogKindName(kind), row->name);
        const bool physical = kind <= fsmLogLastPhysicalKind;
        // No kind may lie in the gap between the last physical and the first logical number, since
        // it would belong to neither side.
        EXPECT_TRUE(physical || kind >= fsmLogFirstLogicalKind) << row->name;
        // INFO is read by start_reading_log as part of opening a journal. Met again in a scan it
        // is refused, and it has nothing to undo.
        if (kind == FSM_LOG_INFO) {
            EXPECT_EQ(row->scan, fsmLogScanRefused);
            EXPECT_EQ(row->undo, fsmLogUndoNone);
        } else {
            EXPECT_NE(row->scan, fsmLogScanRefused) << row->name;
            EXPECT_EQ(physicalUndo(row->undo), physical) << row->name;
        }
        fsmLogArray array{nullptr, 0};
        log_buf buf;
        log_buf_init(&buf, &array);
        // Ties the table's flag to what the encoder does: a kind marked empty must encode without
        // error and leave the position at 0.
        if (row->empty) {
            fsmLogRecord record{};
            EXPECT_EQ(fsmLogEncodePayload(&buf, kind, &record), fsmOK) << row->name;
            EXPECT_EQ(buf.pos, 0u) << row->name;
        }
        free(array.data);
    }
    // Has to change together with the table whenever a kind is added or removed.
    EXPECT_EQ(kinds, 43);
    EXPECT_TRUE(fsmLogKindEmpty(FSM_LOG_BEOT) && fsmLogKindEmpty(FSM_LOG_BCOM) &&
                fsmLogKindEmpty(FSM_LOG_ECOM));
    EXPECT_FALSE(fsmLogKindEmpty(FSM_LOG_INFO));
    EXPECT_TRUE(numbers().empty());
}

// ---- Reading a journal ------------------------------------------------------------------------

TEST_F(JournalSession, LabelOfAnotherVersionIsRefusedBeforeAnyRecord) {
    begin(primary(1, "j1"));
    append(FSM_LOG_BEOT);
    // Kept intact, so that each round differs from a good journal in the version byte and nothing
    // else.
    const std::vector<uint8_t> good = jtest::fileBytes(path("j1"));
    // The numbers next to the two accepted versions, 20 and 21, one on each side.
    for (uint8_t version : {19, 22}) {
        std::vector<uint8_t> bytes = good;
        // The label's check no longer matches after this either. That 4618 is signalled and not
        // the number for a failed check shows that the version is judged first.
        bytes[fsmLogLabelVersionOffset] = version;
        jtest::writeFile(path("j1"), bytes);
        clearSignalled();
        desc()->position = 0;
        const uint32_t readsBefore = ws->stats.logReads;
        fsmLogRecInfo info;
        EXPECT_EQ(start_reading_log(desc(), &info, nullptr), 0);
        ASSERT_THAT(numbers(), ElementsAre(4618u));
        // Searching backwards from position 0 can match at the very start of the text only, so a
        // result of 0 means that the message begins with these words.
        EXPECT_EQ(signalled()[0].text.rfind("Storage Manager: Journal file is version " +
                                                std::to_string(version) + " instead of 21.",
                                            0),
                  0u);
        // Only the label's common part was read.
        EXPECT_EQ(ws->stats.logReads, readsBefore + 1);
        // The first 11 bytes are laid out alike in versions 20 and 21. The generation and the
        // check come after them in version 21, so the reader cannot ask for those before it knows
        // the version.
        EXPECT_EQ(desc()->position, fsmLogLabelSizeNoCheck);
    }
}

TEST_F(JournalSession, RecordCutShortIsTheEndOfTheJournal) {
    begin(primary(1, "j1"));
    fsmLogRecord r{};
    r.link = {1, 2, 3, 4};
    int32_t start = append(FSM_LOG_LINK, r);
    std::vector<uint8_t> bytes = jtest::fileBytes(path("j1"));
    // The four bytes of the check go and one of the payload. The header stays whole.
    bytes.resize(bytes.size() - 5);  // inside the payload
    jtest::writeFile(path("j1"), bytes);

    desc()->position = start;
    fsmLogVerified v;
    EXPECT_EQ(fsmLogReadRecord(desc(), &v), fsmLogEndOfJournal);
    // The header was read before the payload ran out and is still filled in. That is what lets the
    // printer show a header line for a record cut short.
    EXPECT_EQ(v.header.type, FSM_LOG_LINK);
    // A header cut short reads the same way.
    bytes.resize(size_t(start) + 6);
    jtest::writeFile(path("j1"), bytes);
    desc()->position = start;
    EXPECT_EQ(fsmLogReadRecord(desc(), &v), fsmLogEndOfJournal);
    EXPECT_EQ(v.size, 0u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(JournalSession, InfoCutShortIsTheEndOfTheJournal) {
    begin(primary(1, "j1"));
    std::vector<uint8_t> bytes = jtest::fileBytes(path("j1"));
    // begin() leaves a file with the label and INFO, so the last two bytes belong to INFO's check.
    bytes.resize(bytes.size() - 2);
    jtest::writeFile(path("j1"), bytes);
    desc()->position = 0;
    fsmLogRecInfo info;
    // A journal that stops within INFO is an ordinary end, as after a crash, and signals nothing.
    // That sets it apart from the next test, where a whole record of the wrong kind is an error
    // with result 0.
    EXPECT_EQ(start_reading_log(desc(), &info, nullptr), fsmLogEndOfJournal);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(JournalSession, FirstRecordOtherThanInfoIsRefused) {
    fsmControlDesc *c = primary(1, "j1");
    // These steps set the journal up by hand with no INFO written: the file is created, entered in
    // the descriptor, marked as begun and open, and given its label. BEOT then stands where INFO
    // belongs.
    int fd = create_log_file(1, "", c->journalPath);
    ASSERT_EQ(add_file_entry(desc(), 1, "", c->journalPath, fd, fsmLogSrcOriginal), fsmOK);
    desc()->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    // The label has to be written before the record is appended, or the file would not start with
    // it.
    ASSERT_EQ(write_log_start(desc(), 1), fsmOK);
    append(FSM_LOG_BEOT);
    desc()->position = 0;
    EXPECT_EQ(start_reading_log(desc(), nullptr, nullptr), 0);
    EXPECT_THAT(numbers(), ElementsAre(4640u));
}

// ---- A journal written on a big-endian machine --------------------------------------------------

class BigEndianJournal {
public:
    // The defaults serve build(), which writes bare payloads and never a label or a record, so the
    // version plays no part there.
    BigEndianJournal(int version = 20, uint32_t generation = 0)
        : version_(version), generation_(generation) {}
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    // Most significant byte first, whatever the machine running the test: 0x0102 gives 01 02. u32
    // builds on this, so 0x01020304 gives 01 02 03 04.
    void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void str(const char *t) {
        // The count includes the NUL, so "lh" becomes 00 00 00 03, the two letters and 00.
        u32(uint32_t(strlen(t) + 1));
        for (const char *p = t; *p; ++p) u8(uint8_t(*p));
        u8(0);
    }
    // The label; in version 21 with the generation and the CRC-32C of the
    // first 15 bytes, both big-endian.
    void label(uint8_t machine, uint32_t partition, uint32_t timestamp, uint8_t source) {
        u8(machine), u8(uint8_t(version_)), u32(partition), u32(timestamp), u8(source);
        // A label of version 20 ends here, after 1 + 1 + 4 + 4 + 1 = 11 bytes.
        if (version_ == 20) return;
        u32(generation_);
        // With the generation just appended the buffer holds 11 + 4 = 15 bytes, exactly those that
        // the check covers. The label must therefore be the first thing written.
        u32(fvtest::jfmt::crc32c(bytes.data(), 15));
    }
    // A record: header then payload, then in version 21 the CRC-32C of the
    // generation (least significant byte first), header and payload, stored
    // big-endian; returns its start.
    size_t record(uint8_t type, uint8_t id, const std::vector<uint8_t> &payload) {
        size_t start = bytes.size();
        // All records carry the transaction number that INFO names. Reversed it would read
        // 0x04030201, so a missing conversion shows.
        u32(0x01020304);
        // The start of the record before this one. It is still 0 for the first record, so INFO
        // points back to nothing.
        u32(uint32_t(last_));
        u32(uint32_t(payload.size()));
        u8(id);
        u8(type);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        // The length is worked out before the check itself is appended, so the check covers the
        // header and the payload and not its own bytes.
        if (version_ != 20)
            u32(fvtest::jfmt::recordCheck(generation_, &bytes[start], bytes.size() - start));
        last_ = start;
        return start;
    }
    // Builds a payload with the same helpers.
    static std::vector<uint8_t> build(const std::function<void(BigEndianJournal &)> &fill) {
        BigEndianJournal p;
        fill(p);
        return p.bytes;
    }

private:
    int version_;
    uint32_t generation_;
    size_t last_ = 0;
};

class BigEndian : public JournalSession {
protected:
    void readsBackConverted(int version);
};

// A journal written on a big-endian machine, in either version: every
// field comes back converted; in version 21 the generation too, and the
// checks hold over the bytes as they stand.
TEST_F(BigEndian, JournalOfVersion21ReadsBackConvertedAndVerified) { readsBackConverted(21); }
TEST_F(BigEndian, JournalOfVersion20ReadsBackConverted) { readsBackConverted(20); }

void BigEndian::readsBackConverted(int version) {
    const int kBig = 3;  // a big-endian machine type with IEEE numbers
    BigEndianJournal j(version, 0xA1B2C3D4);
    j.label(kBig, 5, 2, fsmLogSrcOriginal);
    j.record(FSM_LOG_INFO, 0, BigEndianJournal::build([](BigEndianJournal &p) {
                 // The words are flags, transaction, process, user, FD and primary partition. The
                 // last, 5, agrees with the partition in the label and with the one opened below.
                 p.u32(0), p.u32(0x01020304), p.u32(4242), p.u32(1000), p.u32(3), p.u32(5);
                 p.str("bighost");
             }));
    j.record(FSM_LOG_BEOT, 1, {});
    // The free-page map page: header fields and the first pair of the body.
    j.record(FSM_LOG_FPMAP, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 // The count of the page image, which is followed by the page itself.
                 p.u32(8192);
                 p.u8(0), p.u8(0), p.u16(0);  // arch (replaced by the journal's), version
                 p.u16(0x0102), p.u16(0), p.u16(0), p.u16(0x0304);  // physOc, highSlot, free, bytes
                 p.u16(8192), p.u16(32);                            // no hole, free area
                 p.u32(0x0A0B0C0D), p.u32(0x11), p.u32(0x22);       // pNum, next, prev
                 p.u8(0), p.u8(0), p.u16(0);
                 p.u32(0x11223344), p.u32(0x55667788);
                 // Pads the page with zeros to its full size; the 4 is the count in front, which
                 // the vector holds as well.
                 p.bytes.resize(4 + 8192, 0);
             }));
    // A page as its file stored it: database and page converted, the page's
    // own bytes (here a big-endian page header) kept as they stand.
    j.record(FSM_LOG_PAGE, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 p.u16(0x0C0D), p.u32(0x00010203);
                 p.u32(8192);
                 p.u8(3), p.u8(0), p.u16(0), p.u16(0x0102);  // arch, version, -, physOc
                 // The 2 + 4 + 4 bytes are database, page and count. The page is filled up with
                 // 0xA5, so the test can recognise where the hand-written header stops.
                 p.bytes.resize(2 + 4 + 4 + 8192, 0xA5);
             }));
    // A page made in the transaction: no bytes.
    j.record(FSM_LOG_PAGE, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 p.u16(0x0C0D), p.u32(0x00010204), p.u32(0);
             }));
    // A page map of three entries.
    j.record(FSM_LOG_DELETE_MAP, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 p.u16(1), p.u16(2), p.u32(0x01000002), p.u16(4);
                 // The size of a map with three entries: 16 + 4 x 3 = 28.
                 p.u32(28);
                 // Version number and time stamp, then four halfwords: 2 logical pages, a map size
                 // of 3, a hint of 1 and a flag of 0. The map size has to be converted before it
                 // can be compared with the count.
                 p.u32(0x0A0B0C0D), p.u32(0x01020304), p.u16(2), p.u16(3), p.u16(1), p.u16(0);
                 p.u32(0), p.u32(0x00010203), p.u32(0x40000007);
             }));
    // A large map with its region list.
    j.record(FSM_LOG_DELETE_LARGE_MAP, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 p.u16(1), p.u16(2), p.u32(300), p.u16(0);
                 // One entry this time, so 16 + 4 x 1 = 20.
                 p.u32(20);
                 p.u32(9), p.u32(10), p.u16(0), p.u16(1), p.u16(0), p.u16(0), p.u32(0);
                 // Two regions of 8 bytes each, a page number and a size.
                 p.u32(16);
                 p.u32(0x00000105), p.u32(2), p.u32(0x00010000), p.u32(0x105);
             }));
    // The 404-byte container record.
    j.record(FSM_LOG_UPDATE_OC, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 p.u16(0), p.u16(0), p.u16(0x0102), p.u16(0x0304);  // access, -, logical db, oc
                 p.u32(0x05060708);                                 // rootPage
                 // The resizes place the fields at fixed offsets with zeros between them: 12 bytes
                 // are written so far, vNum goes to 40, the first extent to 44, and updateTS to
                 // 400, which ends the record at 404. There is no count in front.
                 p.bytes.resize(40, 0);
                 p.u32(0x0000ABCD);                     // vNum
                 p.u32(0x00001000), p.u32(0x00000010);  // extent[0]
                 p.bytes.resize(400, 0);
                 p.u32(0x01020304);  // updateTS
             }));
    // A container record with one image and a tie-breaker.
    j.record(FSM_LOG_COC, 1, BigEndianJournal::build([](BigEndianJournal &p) {
                 // Logical database and container, then physical container and physical database,
                 // in the order of the record's members.
                 p.u16(0x0101), p.u16(0x0202), p.u16(0x0303), p.u16(0x0404);
                 p.u32(0x10000000), p.u32(0x00ABCDEF);
                 p.str("cont");
                 // The tie-breaker flag, then its weight, which is 0, its partition and its host.
                 // A tie-breaker has no names on disk.
                 p.u32(1), p.u32(0), p.u32(0x00000009), p.str("tiehost");
                 p.u32(1);
                 // The weight, 0x100, would read as 0x00010000 if it were left unconverted, and
                 // the partition, 7, as 0x07000000.
                 p.str("sys"), p.str("/db/f"), p.u32(0x00000100), p.u32(0x00000007), p.str("lh");
             }));

    fsmControlDesc *c = primary(5, "big");
    // The file must be in place before it is reopened, because this journal is taken from disk and
    // not created by the session.
    jtest::writeFile(path("big"), j.bytes);
    int fd = reopen_log_file(5, "", c->journalPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(add_file_entry(desc(), 5, "", c->journalPath, fd, fsmLogSrcOriginal), fsmOK);
    // The session did not begin this journal itself, so the descriptor is marked by hand as begun
    // and open.
    desc()->flags |= fsmLogFlagBegun | fsmLogFlagOpen;

    fsmLogRecInfo info;
    fsmLogRecLabel label;
    ASSERT_EQ(start_reading_log(desc(), &info, &label), fsmOK);
    // The machine type is kept outside the descriptor and comes from the label just read. It
    // decides how the payloads that follow are converted.
    EXPECT_EQ(fsmLogMach(), kBig);
    EXPECT_EQ(label.version, version);
    EXPECT_EQ(label.generation, version == 21 ? 0xA1B2C3D4u : 0u);
    EXPECT_EQ(label.log_lfd, 5u);
    EXPECT_EQ(label.timestamp, 2u);
    EXPECT_EQ(info.tranId, 0x01020304u);
    EXPECT_EQ(info.pid, 4242u);
    EXPECT_EQ(info.uid, 1000u);
    EXPECT_EQ(info.primary_lfd, 5u);
    EXPECT_STREQ(info.transHost, "bighost");
    // The host name was allocated while INFO was read and belongs to the caller.
    free_log_info_fields(&info);

    // Reads the record at the descriptor's position and decodes it, so the calls below have to
    // follow the order in which the records were laid down. A failed assertion leaves just this
    // lambda, not the test. The record is used after v has gone out of scope.
    auto next = [&](int kind, fsmLogRecord *record) {
        fsmLogVerified v;
        ASSERT_EQ(fsmLogReadRecord(desc(), &v), fsmOK);
        EXPECT_EQ(v.header.tranId, 0x01020304u);
        ASSERT_EQ(v.header.type, kind);
        ASSERT_EQ(fsmLogDecodePayload(&v.payload, kind, record), fsmOK);
    };
    // Used again for each record, so whatever one decoding allocated must be freed before the next
    // call writes over the pointers.
    fsmLogRecord r;
    next(FSM_LOG_BEOT, &r);

    next(FSM_LOG_FPMAP, &r);
    const fsmPG *pg = static_cast<const fsmPG *>(r.fpmap.page);
    // The image was written with 0 here; the decoder puts in the journal's machine type.
    EXPECT_EQ(pg->arch, kBig);
    EXPECT_EQ(pg->physOcNum, 0x0102);
    EXPECT_EQ(pg->freeBytes, 0x0304);
    EXPECT_EQ(pg->pNum, 0x0A0B0C0Du);
    EXPECT_EQ(pg->nextPage, 0x11u);
    uint32_t pair[2];
    // Copied out from behind the 32 bytes of the page header. The body of a free-page map is
    // converted as well, not just its header.
    memcpy(pair, static_cast<const uint8_t *>(r.fpmap.page) + 32, sizeof pair);
    EXPECT_EQ(pair[0], 0x11223344u);
    EXPECT_EQ(pair[1], 0x55667788u);
    fsmLogFreeRecord(FSM_LOG_FPMAP, &r);

    next(FSM_LOG_PAGE, &r);
    EXPECT_EQ(r.page.dbId, 0x0C0D);
    EXPECT_EQ(r.page.page, 0x00010203u);
    ASSERT_EQ(r.page.size, 8192u);
    // The container number stays 01 02 as the big-endian machine stored it, while the same field
    // of the free-page map above came back as a number. Undo can then put the page back exactly as
    // the file held it.
    const uint8_t stored[] = {3, 0, 0, 0, 0x01, 0x02, 0xA5};
    EXPECT_EQ(memcmp(r.page.bytes, stored, sizeof stored), 0);
    EXPECT_EQ(r.page.bytes[8191], 0xA5);
    fsmLogFreeRecord(FSM_LOG_PAGE, &r);
    next(FSM_LOG_PAGE, &r);
    EXPECT_EQ(r.page.page, 0x00010204u);
    EXPECT_EQ(r.page.size, 0u);
    // Nothing was allocated for this record, so it is not followed by a release.
    EXPECT_EQ(r.page.bytes, nullptr);

    next(FSM_LOG_DELETE_MAP, &r);
    EXPECT_EQ(r.delMap.mapDesc.page, 0x01000002u);
    EXPECT_EQ(r.delMap.mapDesc.slot, 4);
    // The map is allocated by the decoder, so the pointer is asserted before the fields behind it
    // are read.
    ASSERT_NE(r.delMap.vmap, nullptr);
    EXPECT_EQ(r.delMap.vmap->vNum, 0x0A0B0C0Du);
    EXPECT_EQ(r.delMap.vmap->updateTS, 0x01020304u);
    EXPECT_EQ(r.delMap.vmap->mapSize, 3);
    EXPECT_EQ(r.delMap.vmap->entries[1], 0x00010203u);
    // The high bits of an entry are carried along unchanged; the conversion reorders the bytes and
    // does not interpret them.
    EXPECT_EQ(r.delMap.vmap->entries[2], 0x40000007u);
    fsmLogFreeRecord(FSM_LOG_DELETE_MAP, &r);

    next(FSM_LOG_DELETE_LARGE_MAP, &r);
    ASSERT_NE(r.delLargeMap.regions, nullptr);
    EXPECT_EQ(r.delLargeMap.regions[0].pNum, 0x105u);
    EXPECT_EQ(r.delLargeMap.regions[0].size, 2u);
    EXPECT_EQ(r.delLargeMap.regions[1].pNum, 0x00010000u);
    EXPECT_EQ(r.delLargeMap.vmap->vNum, 9u);
    EXPECT_EQ(r.delLargeMap.vmap->mapSize, 1);
    fsmLogFreeRecord(FSM_LOG_DELETE_LARGE_MAP, &r);

    next(FSM_LOG_UPDATE_OC, &r);
    EXPECT_EQ(r.update.oc->logicalDbId, 0x0102);
    EXPECT_EQ(r.update.oc->ocNum, 0x0304);
    EXPECT_EQ(r.update.oc->rootPage, 0x05060708u);
    EXPECT_EQ(r.update.oc->vNum, 0xABCDu);
    EXPECT_EQ(r.update.oc->extent[0].pNum, 0x1000u);
    EXPECT_EQ(r.update.oc->extent[0].size, 0x10u);
    EXPECT_EQ(r.update.oc->updateTS, 0x01020304u);
    fsmLogFreeRecord(FSM_LOG_UPDATE_OC, &r);

    next(FSM_LOG_COC, &r);
    EXPECT_EQ(r.oc.db, 0x0101);
    EXPECT_EQ(r.oc.oc, 0x0202);
    EXPECT_EQ(r.oc.physOc, 0x0303);
    EXPECT_EQ(r.oc.physDb, 0x0404);
    EXPECT_EQ(r.oc.flags, 0x10000000u);
    EXPECT_EQ(r.oc.rootPage, 0x00ABCDEFu);
    EXPECT_STREQ(r.oc.name, "cont");
    // The flag is asserted first because the tie-breaker's pointer is followed right after it. The
    // same holds for the number of images below.
    ASSERT_EQ(r.oc.replList.hasTieBkr, 1);
    EXPECT_EQ(r.oc.replList.tieBkr->lfdId, 9u);
    EXPECT_STREQ(r.oc.replList.tieBkr->lockHost, "tiehost");
    ASSERT_EQ(r.oc.replList.numReplicas, 1);
    EXPECT_EQ(r.oc.replList.replicas[0]->weight, 0x100u);
    EXPECT_EQ(r.oc.replList.replicas[0]->lfdId, 7u);
    EXPECT_STREQ(r.oc.replList.replicas[0]->fName, "/db/f");
    fsmLogFreeRecord(FSM_LOG_COC, &r);

    fsmLogVerified end;
    // All records have been consumed, and the end falls exactly behind the last one. A length
    // misread on the way would have ended in another result.
    EXPECT_EQ(fsmLogReadRecord(desc(), &end), fsmLogEndOfJournal);
    EXPECT_TRUE(numbers().empty());
}

// ---- Checks ------------------------------------------------------------------------------------

// The check is CRC-32C: its standard check value, and the same as the
// format's bit-by-bit definition over any split of the input.
TEST(JournalCheck, IsCrc32c) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(fsmLogCrc32c(0, digits, sizeof digits), 0xE3069283u);
    // The result for the first 4 digits is passed in as the starting value for the other 5. A
    // check over several pieces can be built up this way without joining them.
    EXPECT_EQ(fsmLogCrc32c(fsmLogCrc32c(0, digits, 4), digits + 4, 5), 0xE3069283u);
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    EXPECT_EQ(fsmLogCrc32c(0, bytes.data(), bytes.size()),
              fvtest::jfmt::crc32c(bytes.data(), bytes.size()));
    // The generation goes into the check ahead of the bytes, so the same record under another
    // generation has another check.
    EXPECT_EQ(fsmLogRecordCheck(0x01020304, bytes.data(), 100),
              fvtest::jfmt::recordCheck(0x01020304, bytes.data(), 100));
}

// A journal of version 21 spelled out byte by byte (checks computed apart,
// from the format's definition): the label, INFO, BEOT and CREDB 5 of
// transaction 7 in partition 1, generation 0x5EED0001. The verified reader
// reads it whole; one byte changed anywhere in a record fails that record.
TEST_F(JournalSession, JournalOfVersion21ByteByByte) {
    // The offsets follow from the lengths: INFO takes 14 + 33 + 4 = 51 bytes from 19, BEOT 14 + 0
    // + 4 = 18 from 70, and CREDB 14 + 2 + 4 = 20 from 88, so the file ends at 108.
    const std::vector<uint8_t> journal = {
        // label: machine 23, version 21, partition 1, timestamp 1, source 3,
        // generation 0x5EED0001, label check
        0x17, 0x15, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0xED, 0x5E,
        0x53, 0x4C, 0xB6, 0x40,
        // INFO at 19: tid 7, back 0, length 33, id 0, kind 1
        0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x01,
        // flags 0, tid 7, pid 4242, uid 1000, FD 3, primary partition 1, "host"
        0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x92, 0x10, 0x00, 0x00, 0xE8, 0x03, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'h', 'o', 's',
        't', 0x00, 0xF5, 0xDF, 0x4B, 0x7A,  // INFO check
        // BEOT at 70: back 19, length 0, id 1, kind 5
        0x07, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0xFE,
        0x88, 0xB4, 0x71,  // BEOT check
        // CREDB at 88: back 70, length 2, id 1, kind 105, database 5
        0x07, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x69, 0x05,
        0x00, 0x7D, 0x07, 0xC9, 0x8F,  // CREDB check
    };
    // The checks above are the format's: the same as this test's own CRC.
    EXPECT_EQ(fvtest::jfmt::get32(journal, 15), fvtest::jfmt::crc32c(journal.data(), 15));
    // Tests the bytes above before the journal reader sees them, so a slip in the table is not
    // mistaken for a fault of the reader.
    for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(journal))
        EXPECT_TRUE(r.verified) << r.start;

    fsmControlDesc *c = primary(1, "j1");
    jtest::writeFile(path("j1"), journal);
    int fd = reopen_log_file(1, "", c->journalPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(add_file_entry(desc(), 1, "", c->journalPath, fd, fsmLogSrcOriginal), fsmOK);
    desc()->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    // Reads the whole journal from its label and notes each kind that was accepted. It returns the
    // code that stopped it, from the opening or from the last read, so a caller learns both how
    // far it came and why it ended.
    auto readAll = [&](std::vector<int> *kinds) {
        desc()->position = 0;
        fsmLogRecInfo info;
        fsmLogRecLabel label;
        int rc = start_reading_log(desc(), &info, &label);
        if (rc != fsmOK) return rc;
        EXPECT_EQ(label.generation, 0x5EED0001u);
        EXPECT_EQ(info.tranId, 7u);
        EXPECT_STREQ(info.transHost, "host");
        free_log_info_fields(&info);
        // INFO is consumed by start_reading_log and never comes back from fsmLogReadRecord, so it
        // is entered by hand.
        kinds->push_back(FSM_LOG_INFO);
        fsmLogVerified v;
        while ((rc = fsmLogReadRecord(desc(), &v)) == fsmOK) kinds->push_back(v.header.type);
        return rc;
    };
    std::vector<int> kinds;
    EXPECT_EQ(readAll(&kinds), fsmLogEndOfJournal);
    EXPECT_EQ(kinds, (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CREDB}));
    // INFO's full length in the file, with header and check: 14 + 33 + 4.
    EXPECT_EQ(desc()->infoLength, 51);

    // A byte changed in each place in turn: the label fails with 4619, a
    // record ends the journal where it starts.
    struct Damage {
        // Offset of the byte to change, given as the start of a record plus the distance within
        // it: 19 + 14 + 32 is the NUL that ends the host name.
        size_t at;
        int result;
        // The kinds accepted before the damage. Records ahead of it still count, while those
        // behind it are not read even though their own checks hold.
        std::vector<int> kinds;
    } damages[] = {
        {6, 0, {}},                                                 // the label's timestamp
        {19 + 13, fsmLogEndOfJournal, {}},                          // INFO's kind
        {19 + 14 + 32, fsmLogEndOfJournal, {}},                     // INFO's last payload byte
        {70 + 4, fsmLogCheckFails, {FSM_LOG_INFO}},                 // BEOT's back-link
        {88 + 14, fsmLogCheckFails, {FSM_LOG_INFO, FSM_LOG_BEOT}},  // the database number
        {88 + 17, fsmLogCheckFails, {FSM_LOG_INFO, FSM_LOG_BEOT}},  // CREDB's check
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE("byte " + std::to_string(d.at));
        std::vector<uint8_t> bytes = journal;
        // Flips one bit in a fresh copy, so the damage of one round does not carry over into the
        // next.
        bytes[d.at] ^= 0x10;
        jtest::writeFile(path("j1"), bytes);
        clearSignalled();
        std::vector<int> read;
        // The place decides the result: the label gives 0, INFO the end of the journal, and a
        // later record fsmLogCheckFails.
        EXPECT_EQ(readAll(&read), d.result);
        EXPECT_EQ(read, d.kinds);
        // A damaged label is an error and is signalled. A damaged record is reported through the
        // result alone, as a journal may well end in one after a crash.
        if (d.result == 0) EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgJournalCheck)));
        else EXPECT_TRUE(numbers().empty());
    }
}

TEST_F(JournalSession, BigEndianPageImageWithADamagedHoleChainIsRefused) {
    // A page image whose first hole stands at an odd offset: refused as a
    // damaged chain, never read through a misaligned record.
    std::vector<uint8_t> payload = BigEndianJournal::build([](BigEndianJournal &p) {
        p.u32(8192);
        p.u8(0), p.u8(0), p.u16(0);
        p.u16(1), p.u16(0), p.u16(0), p.u16(8);
        // The first number, 0x0101, is the offset of the first hole. It lies within the page but
        // is odd, so no hole record can start there.
        p.u16(0x0101), p.u16(0x0200);  // hole at 257, free area
        p.bytes.resize(4 + 8192, 0);
    });
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    // Must be set before decoding, since no label is read here to supply the machine type.
    // Otherwise the count 00 00 20 00 would be taken as 2097152 instead of 8192, and the payload
    // would be refused for its size before the chain is looked at.
    buf.mach = 3;
    ASSERT_EQ(log_buf_fill_from_memory(&buf, payload.data(), uint32_t(payload.size())), fsmOK);
    fsmLogRecord record;
    EXPECT_EQ(fsmLogDecodePayload(&buf, FSM_LOG_FPMAP, &record), 0);
    EXPECT_THAT(numbers(), ElementsAre(4586u));
    free(array.data);
}

TEST_F(JournalSession, LabelOfAnUnknownMachineTypeIsRefused) {
    fsmLogArray array{nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    // Version, partition, timestamp and source are all acceptable, so the machine type, 26, is the
    // one cause for refusal.
    const uint8_t label[fsmLogLabelSizeNoCheck] = {26, 20, 1, 0, 0, 0, 1, 0, 0, 0, 3};
    ASSERT_EQ(log_buf_fill_from_memory(&buf, label, sizeof label), fsmOK);
    fsmLogRecLabel out;
    EXPECT_EQ(decode_label(&buf, &out), 0);
    EXPECT_THAT(numbers(), ElementsAre(4571u));
    // The refused label has not changed the machine type in force, which is still 23. Taking it
    // over before the test would affect how later payloads are converted.
    EXPECT_EQ(fsmLogMach(), 23);
    free(array.data);
}

}  // namespace
