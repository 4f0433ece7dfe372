// The message catalogue: every type 0 to 157 packs, unpacks into a record
// that packs to the same bytes, and frees without a leak; the irregular
// layouts are checked against bytes written by hand from the layouts; and
// hostile bodies (every truncation of every type, huge counts) are refused
// without touching memory outside the buffers.
#include <errno.h>

#include <memory>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "messaging/fnm_msg.h"
#include "platform/feh.h"
#include "wire_bytes.h"

namespace {

using wire::Bytes;


/* ---- Sample records: what a sender fills in for each type ----------------- */

char *lit(const char *s) { return const_cast<char *>(s); }

// The records made by fill own nothing: their pointers lead to string literals and to the arrays
// of this object. So a Samples object must outlive the packing of its records, and such a record
// must not be passed to fnmFreeMsg.
struct Samples {
    // The two sync words differ within each entry, so a record whose words came back in the wrong
    // order could not pass unnoticed.
    fvpAPDesc aps[2] = {{5, 1, 0, 1}, {6, 0, 1, 0}};
    flmReqEntry req[2] = {{{1, {2, 3, 4, 5, 6}}, 7, 8}, {{9, {10, 11, 12, 13, 14}}, 15, 16}};
    uint32_t words[3] = {31, 32, 33};
    flmLockStatEntry stat[2];
    // The first entry has a null second text and the second has both texts, so type 127, which
    // sends the two, covers both forms.
    flmProtBeginTransArg begin[2] = {{{1, 2, 3}, lit("t1"), nullptr, {4, 5, 6}},
                                     {{7, 8, 9}, lit("t3"), lit("t4"), {10, 11, 12}}};
    flmResyncPair pairs[2] = {{1, 2}, {3, 4}};
    // The first node points at the second inside this same object. A copied Samples would still
    // point into the original.
    fnmDizStringListEntry names[2] = {{lit("one"), &names[1]}, {lit("two"), nullptr}};

    Samples() {
        for (int i = 0; i < 2; i++) {
            stat[i].text1 = lit("owner");
            stat[i].text2 = i ? lit("db") : nullptr;
            // The words run from 0 to 14 in entry 0 and from 100 to 114 in entry 1, so a word that
            // lands in the wrong place or entry changes the bytes.
            for (int k = 0; k < 15; k++) stat[i].words[k] = uint32_t(100 * i + k);
        }
    }

    fvpViewId viewId() { return {7, 12, lit("hostA"), 4711, 3}; }
    fvpViewArg viewArg() { return {viewId(), 2, aps}; }
    fnmDizBuffer credential() { return {3, lit("abc")}; }
    fnmDizId id() { return {lit("client"), lit("user"), 4242, 23}; }
    // Only the code and the text travel, not the type. The unpacker sets the type to
    // fnmErrorTypeDiz, so the sample uses that one. The code 16706 is 0x4142, which gives the
    // unlike bytes 0, 0, 0x41, 0x42.
    fnmError error() {
        fnmError e;
        fnmErrorClear(&e);
        e.type = fnmErrorTypeDiz;
        e.code = 16706;
        std::strcpy(e.text, "busy");
        return e;
    }

    // Fills u as the sender of type t would. Fields that the receiver does
    // not read (the close replies' word, the stop request's credential)
    // stay 0 so that a repacked record gives the same bytes.
    void fill(uint32_t t, fnmAllPossibleRequests &u) {
        // One record object serves all types in turn, so it is cleared first; otherwise values of
        // the previous type could remain in fields that a case below does not name.
        std::memset(&u, 0, sizeof u);
        switch (t) {
        case 0: u.connect = {3, 3, 25, id()}; break;
        case 1: u.connectResult = {3, 3, id(), credential(), error()}; break;
        case 2: u.kill = {0xFFFFFFFF, id(), {0, nullptr}}; break;
        case 3: u.stopResult = {1, lit("stopping")}; break;
        case 4:
        case 27:
            // The flags 0xC1 are 0x1, 0x40 and 0x80, which travel as 0x1, 0x200 and 0x800, that is
            // 0xA01, and are mapped back on arrival.
            u.open = {lit("/db/f.DB"), 0xC1, 0644, {4, lit("info")}, credential(), 2, viewId()};
            break;
        case 5:
        case 28: u.openResult = {-3, error()}; break;
        case 6:
        case 11:
        case 13:
        case 15:
        case 29:
        case 35:
        case 37:
        // Partition 2 makes the view id part of a get-size body. With partition 0 that body holds
        // no view id, so the sample would leave that part of the layout untested.
        case 39: u.handle = {17, credential(), 2, viewId()}; break;
        case 7:
        case 30:
        case 52: u.resultWord = {0, error()}; break;
        case 12:
        case 36: u.resultWord = {9, error()}; break;
        case 8:
        case 31: u.read = {17, 1, 2, 4096, credential(), 2, viewId()}; break;
        case 9:
        case 32: u.readResult = {5, {5, lit("hello")}, error()}; break;
        case 10:
        case 33:
        case 49: u.write = {17, 1, 2, {5, lit("hello")}, credential(), 2, viewId()}; break;
        case 14:
        case 38: u.sizeResult = {1, 2, error()}; break;
        case 16:
        case 40: u.modeResult = {0100644, error()}; break;
        case 17:
        case 41: u.truncate = {17, 1, 2, credential(), 2, viewId()}; break;
        case 18:
        case 20:
        case 22:
        case 34:
        case 42:
        case 44:
        case 46:
        case 50: u.errorResult = {error()}; break;
        case 19:
        case 43: u.remove = {lit("/db/f.DB"), credential(), 2, viewId()}; break;
        case 21: u.rename = {lit("/a"), lit("/b"), credential()}; break;
        case 23: u.exists = {lit("/a"), credential()}; break;
        case 24: u.existsResult = {1, error()}; break;
        case 25: u.listDir = {lit("/dir"), credential()}; break;
        case 26: u.listDirResult = {{2, names}, error()}; break;
        case 45: u.startResync = {lit("/src"), lit("target"), lit("/dst"), 4, 2, viewId()}; break;
        case 47: u.resyncOpen = {lit("/dst"), {{1, 2, 3}}, viewId(), viewArg(), 1}; break;
        case 48: u.resyncOpenResult = {2, 44, error()}; break;
        case 51: u.resyncClose = {44, 1, {{1, 2, 3}}}; break;
        case 53:
        case 63:
        case 137:
        case 145: u.vpViewArg = {viewArg(), 5, 1}; break;
        case 65:
        case 147: u.vpViewArg = {viewArg(), 5, 0}; break;
        case 54:
        case 56:
        case 62:
        case 64:
        case 66: u.vpAnswer = {3}; break;
        case 55:
        case 59:
        case 61:
        case 135:
        case 139:
        case 141:
        case 143: u.vpViewId = {viewId(), 5}; break;
        case 57:
        case 133: u.vpGetView = {1, 2, 3}; break;
        case 58:
        case 60: u.vpViewReply = {1, viewArg()}; break;
        case 134:
        case 142: u.lsVpGetViewRetval = {0, 2, viewArg()}; break;
        case 136:
        case 138:
        case 140:
        case 144:
        case 146:
        case 148: u.lsVpRetval = {0, 4}; break;
        case 67: u.lsInitConn = {{12, 0, 3}}; break;
        case 68: u.lsInitConnStat = {0, 3, 0x5A5A0003, 0}; break;
        case 69:
        case 70:
        case 71:
        case 72:
        case 121:
        case 122:
        // These types send no fields, so the record stays zeroed. The round trip test ties an
        // empty body to a catalogue record size of 0.
        case 153: break;
        case 73:
        case 75:
        case 123: u.lsRsrcOwnersArg = {77}; break;
        case 74:
        case 76:
        case 102: {
            flmRsrcOwnerLst &l = u.lsRsrcOwnerLst;
            for (uint32_t k = 0; k < 8; k++) l.words[k] = k + 1;
            l.count = 2;
            // The fifth and sixth values change places on the wire: this entry travels as 1, 2,
            // "h", "u", 9, 7, 3.
            l.entries[0] = {1, 2, lit("h"), lit("u"), 7, 9, 3};
            l.entries[1] = {4, 5, nullptr, lit("v"), 6, 8, 10};
            break;
        }
        case 77:
        case 79:
        case 81:
        case 83:
        case 85:
        case 87:
        case 149: u.lsLock = {viewId(), 1, 2, 3, 60, 2, req}; break;
        case 78:
        case 80:
        case 92:
        case 96:
        case 110:
        case 112:
        case 114: u.lsTmStmpInfo = {0, {0x11111111, 0x22222222}}; break;
        case 82:
        case 84:
        case 86:
        case 88:
        case 118:
        case 120:
        case 124:
        case 126:
        case 128:
        case 130:
        case 132:
        case 150: u.lsStat = {39}; break;
        case 89:
        case 115: u.lsSysTimeArg = {5}; break;
        case 90:
            u.lsServerId = {0,          0x00010017,     99,          500,    0,
                            lit("6.1"), lit("/bin/ls"), lit("root"), nullptr};
            break;
        case 91: u.lsTmStmpArg = {viewId(), 4, {1, {2, 3, 4, 5, 6}}}; break;
        case 93:
        case 97:
        case 99:
        case 101:
        case 103:
        case 125: u.lsBeginTrans = begin[1]; break;
        case 94:
        case 98:
        case 100:
        case 104: u.lsBeginTransStat = {0, 1234}; break;
        case 95:
        case 109:
        case 111:
        case 113:
        case 117: u.lsEndTrans = {{1, 2, 3, 4}, 3, words}; break;
        case 105:
        case 107: u.lsLockStatArg = {{1, 2, 3, 4, 5}}; break;
        case 106:
        case 108: u.lsLockStat = {0, 1, 2, stat}; break;
        case 116: u.lsSysTime = {{1700000000, 5}}; break;
        case 119: u.lsKill = {1}; break;
        // The count 2 is given once here but packed twice, before the two entries.
        case 127: u.unused127 = {6, 2, begin}; break;
        case 129: u.lsStartResync = {1, 2, lit("lshost"), 2, pairs}; break;
        case 131: u.lsResyncDB = {{1, 2, 3, 4}}; break;
        case 151: u.lsGetVersionList = {{1, {2, 3, 4, 5, 6}}, 7}; break;
        case 152:
            u.lsVersionList.count = 3;
            u.lsVersionList.versions[0] = 10;
            u.lsVersionList.versions[1] = 11;
            u.lsVersionList.versions[2] = 12;
            break;
        case 154: u.purge = {lit("deadhost"), 1234, {0, nullptr}}; break;
        case 155: u.purgeResult = {3, error()}; break;
        case 156:
            u.evmn.kind = 1;
            u.evmn.word1 = 2;
            u.evmn.word2 = 3;
            std::strcpy(u.evmn.host, "monitor");
            u.evmn.port = 7000;
            for (uint32_t k = 0; k < 4; k++) u.evmn.words[k] = k + 10;
            break;
        case 157: u.evmnResult = {0, 1}; break;
        // A type number added to the catalogue without a case above ends here, and the test that
        // asked for it fails instead of passing on a zeroed record.
        default: ADD_FAILURE() << "no sample for type " << t;
        }
    }
};

/* Types whose bodies end in a part the receiver may do without. */
bool hasOptionalTail(uint32_t t) {
    // The stop request may end before its credential. The three close replies carry a result word
    // that the receiver leaves unread, so a body cut inside that word is still accepted.
    return t == fnmDizMsgKill || t == fnmDizMsgCloseNoViewResult || t == fnmDizMsgCloseResult ||
           t == fnmDizMsgResyncCloseResult;
}

// The record in sent borrows from samples, while the record in got owns what unpacking allocated.
// That is why only got is handed to fnmFreeMsg, and why it must be freed before it is unpacked
// into again.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        // An error code left by an earlier test could otherwise satisfy a check on
        // fnmGetLastErrorCode.
        fnmClearLastError();
    }

    // Returns the whole frame, header and body, as a copy, so a later pack into the same buffer
    // does not change it. The round trip test relies on this when it compares two packs. A failed
    // pack is reported but does not stop the caller.
    Bytes pack(uint32_t t, void *record) {
        EXPECT_EQ(Package_Msg(*out, fnmDizMsgType(t), record), 0) << t;
        return Bytes(out->data, out->data + out->used);
    }
    // The frame must hold at least the 32 header bytes, or the range starts past its end; a
    // successful pack gives that even for an empty body.
    Bytes packBody(uint32_t t, void *record) {
        Bytes all = pack(t, record);
        return Bytes(all.begin() + fnmFrameHeaderSize, all.end());
    }
    // Old contents of the record are overwritten and not freed. They cannot be, since the round
    // trip test passes a record full of garbage. The result is 0, or -1 when the body is refused.
    int unpack(uint32_t t, const Bytes &body, void *record) {
        wire::load(*in, t, body);
        return Unpackage_Msg(*in, record);
    }

    Samples samples;
    std::unique_ptr<CPackageBuffer> out{new CPackageBuffer};
    std::unique_ptr<CPackageBufferIn> in{new CPackageBufferIn};
    std::unique_ptr<fnmAllPossibleRequests> sent{new fnmAllPossibleRequests};
    std::unique_ptr<fnmAllPossibleRequests> got{new fnmAllPossibleRequests};
};

TEST_F(CatalogueTest, EveryTypeHasItsNameAndARecordThatHoldsIt) {
    EXPECT_STREQ(fnmDizMsgTypeName(0), "fnmDizMsgConnect");
    EXPECT_STREQ(fnmDizMsgTypeName(74), "fnmDizMsgLsGetRsrcOwners2Result");
    EXPECT_STREQ(fnmDizMsgTypeName(153), "fnmDizMsgHeartBeat");
    EXPECT_STREQ(fnmDizMsgTypeName(157), "fnmDizMsgLsEventsMonitorResult");
    // The number 158 is the first one past the catalogue. Its name is still a printable string,
    // while the catalogue lookup just below gives null.
    EXPECT_STREQ(fnmDizMsgTypeName(158), "unknown");
    EXPECT_EQ(fnmMsgCatalogue(158), nullptr);
    for (uint32_t t = 0; t < fnmDizMsgTypeCount; t++) {
        const fnmMsgInfo *info = fnmMsgCatalogue(t);
        ASSERT_NE(info, nullptr);
        // With start position 0, rfind can match only at the front of the name, so a result of 0
        // means that the name begins with the prefix.
        EXPECT_EQ(std::string(info->name).rfind("fnmDizMsg", 0), 0u) << t;
        // The tests unpack any type into one fnmAllPossibleRequests through a void pointer, so a
        // larger record would be written past its end.
        EXPECT_LE(info->recordSize, sizeof(fnmAllPossibleRequests)) << t;
    }
}

// Pack a sample, check the frame, unpack into a record full of garbage,
// repack it to the same bytes, then free it (twice: the first free must
// leave nothing to free again; LeakSanitizer checks nothing is left over).
TEST_F(CatalogueTest, EveryTypeRoundTripsThroughPackUnpackAndFree) {
    for (uint32_t t = 0; t < fnmDizMsgTypeCount; t++) {
        SCOPED_TRACE(fnmDizMsgTypeName(t));
        samples.fill(t, *sent);
        Bytes first = pack(t, sent.get());
        ASSERT_GE(first.size(), size_t(fnmFrameHeaderSize));
        EXPECT_EQ(first[0], 0x17);
        EXPECT_EQ(first[1], 3);
        Bytes body(first.begin() + fnmFrameHeaderSize, first.end());
        Bytes header;
        wire::u32(header, t);
        wire::u32(header, uint32_t(body.size()));
        // Type and body length follow the first four bytes with the high byte first. Type 57 with
        // 12 body bytes gives 0, 0, 0, 57, 0, 0, 0, 12.
        EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 12), header);
        // These are the 20 bytes that fill the header up to its 32.
        EXPECT_EQ(Bytes(first.begin() + 12, first.begin() + 32), Bytes(20, 0));
        EXPECT_EQ(body.empty(), fnmMsgCatalogue(t)->recordSize == 0);

        // A pointer or field that unpacking forgets keeps the pattern 0xA5, and then shows up in
        // the repacked bytes or in the free. Types without a record are left out, as their
        // unpacking has nothing to write.
        if (fnmMsgCatalogue(t)->recordSize > 0) std::memset(got.get(), 0xA5, sizeof *got);
        ASSERT_EQ(unpack(t, body, got.get()), 0);
        // A close reply sample has 13 bytes: code 4, "busy" with its zero 5, result word 4.
        // Reading stops at 9, hence the 4. Type 2 is exempt, because its sample does send a
        // credential length and the receiver reads it.
        EXPECT_EQ(uint32_t(in->readPos), body.size() - (hasOptionalTail(t) && t != 2 ? 4 : 0));
        // Comparing bytes avoids comparing records, whose pointers differ even when the texts are
        // equal.
        EXPECT_EQ(pack(t, got.get()), first);
        fnmFreeMsg(fnmDizMsgType(t), got.get());
        fnmFreeMsg(fnmDizMsgType(t), got.get());
    }
}

TEST_F(CatalogueTest, EveryTruncatedBodyIsRefusedCleanly) {
    for (uint32_t t = 0; t < fnmDizMsgTypeCount; t++) {
        SCOPED_TRACE(fnmDizMsgTypeName(t));
        samples.fill(t, *sent);
        Bytes body = packBody(t, sent.get());
        // The full length is left out, as the round trip covers it. Length 0 is included, so a
        // type with a body must also cope with getting none. Types without a body make no pass
        // here.
        for (size_t n = 0; n < body.size(); n++) {
            Bytes cut(body.begin(), body.begin() + n);
            fnmClearLastError();
            int rc = unpack(t, cut, got.get());
            // For a close reply sample of 13 bytes, cuts of 9 to 12 bytes are accepted, since code
            // and text are complete at 9.
            if (rc == 0) {
                EXPECT_TRUE(hasOptionalTail(t)) << "accepted " << n << " of " << body.size();
            } else {
                EXPECT_EQ(fnmGetLastErrorCode(), EINVAL) << n;
            }
            // This holds on refusal too: a failed read must not move the position beyond the body.
            EXPECT_LE(in->readPos, in->bodyLength);
            // The record is freed after a refusal as well, so unpacking that stops halfway must
            // leave each pointer either null or owned by the record.
            fnmFreeMsg(fnmDizMsgType(t), got.get());
        }
    }
}

/* ---- Hand-built fixtures --------------------------------------------------------- */

TEST_F(CatalogueTest, GetViewRequestIsTwelveBodyBytes) {
    fnmDizVpGetViewRequest r = {1, 2, 3};
    Bytes expect = {0x17, 3, 0, 0, 0, 0, 0, 57, 0, 0, 0, 12};
    // Twelve bytes are written out above; the zeros complete the 32 byte header before the body
    // starts.
    expect.resize(32, 0);
    wire::u32s(expect, {1, 2, 3});
    EXPECT_EQ(pack(fnmDizMsgVpGetView, &r), expect);
}

TEST_F(CatalogueTest, GetViewReplyWithTwoPartitions) {
    Bytes body;
    wire::u32(body, 0);
    wire::viewId(body, 7, 12, "hostA", 4711, 3);
    // After the count 2 come the entries as id, status, dizSync, lockSync: 5, 1, 1, 0 and then 6,
    // 0, 0, 1.
    wire::u32s(body, {2, 5, 1, 1, 0, 6, 0, 0, 1});
    // The sum is 4 + 22 + 4 + 32 = 62 bytes. The host takes its five letters and a zero, with no
    // padding before the next word.
    EXPECT_EQ(body.size(), size_t(4 + (4 + 4 + 5 + 1 + 4 + 4) + 4 + 2 * 16));
    samples.fill(fnmDizMsgVpGetViewResult, *sent);
    // The sample carries status 1, while the body built by hand starts with 0.
    sent->vpViewReply.status = 0;
    EXPECT_EQ(packBody(fnmDizMsgVpGetViewResult, sent.get()), body);

    ASSERT_EQ(unpack(fnmDizMsgVpGetViewResult, body, got.get()), 0);
    const fvpViewArg &v = got->vpViewReply.view;
    ASSERT_EQ(v.numAPs, 2u);
    EXPECT_EQ(v.aps[1].lfdId, 6u);
    EXPECT_EQ(v.aps[1].lockSync, 1u);
    EXPECT_EQ(v.aps[1].dizSync, 0u);
    fnmFreeMsg(fnmDizMsgVpGetViewResult, got.get());
    // The freed pointers are set to null, which is what lets a second free of the same record do
    // nothing.
    EXPECT_EQ(got->vpViewReply.view.aps, nullptr);
    EXPECT_EQ(got->vpViewReply.view.id.host, nullptr);
}

TEST_F(CatalogueTest, ViewReplyPartitionLimit) {
    for (uint32_t count : {4160u, 4161u}) {
        Bytes body;
        wire::u32(body, 0);
        wire::viewId(body, 1, 2, "h", 3, 4);
        wire::u32(body, count);
        // All entries are written even for 4161, giving 4 + 18 + 4 + 66576 = 66602 bytes. The
        // refusal therefore comes from the limit on the count and not from a body that is too
        // short.
        for (uint32_t i = 0; i < count; i++) wire::u32s(body, {i, 1, 1, 1});
        int rc = unpack(fnmDizMsgVpGetViewResult, body, got.get());
        EXPECT_EQ(rc, count == 4160 ? 0 : -1) << count;
        if (rc != 0) {
            EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
        }
        fnmFreeMsg(fnmDizMsgVpGetViewResult, got.get());
    }
}

TEST_F(CatalogueTest, WriteRequestBufferLimit) {
    for (uint32_t length : {0x10400u, 0x10401u}) {
        Bytes body;
        wire::u32s(body, {17, 0, 0, length});
        // The data are present in full for both lengths, so 0x10401 fails for its size alone. The
        // limit 0x10400 is 66560 bytes and is itself allowed.
        body.resize(body.size() + length, 'd');
        wire::u32s(body, {0, 0});  // empty credential, partition 0
        int rc = unpack(fnmDizMsgWrite, body, got.get());
        EXPECT_EQ(rc, length == 0x10400 ? 0 : -1) << length;
        if (rc == 0) {
            EXPECT_EQ(got->write.data.length, length);
        }
        fnmFreeMsg(fnmDizMsgWrite, got.get());
        // Holds for both lengths: a refused buffer must leave a null pointer as well.
        EXPECT_EQ(got->write.data.data, nullptr);
    }
}

TEST_F(CatalogueTest, OpenFlagsTravelInTheDataServerEncoding) {
    fnmDizOpenRequest r = {lit("p"), 0x1 | 0x40 | 0x80, 0600, {0, nullptr}, {0, nullptr}, 0, {}};
    Bytes expect = {'p', 0};
    wire::u32s(expect, {0xA01, 0600, 0, 0, 0});  // flags, mode, two empty buffers, partition 0
    EXPECT_EQ(packBody(fnmDizMsgOpen, &r), expect);
    ASSERT_EQ(unpack(fnmDizMsgOpen, expect, got.get()), 0);
    EXPECT_EQ(got->open.flags, 0xC1u);
    EXPECT_STREQ(got->open.path, "p");
    EXPECT_EQ(got->open.partitionId, 0u);
    // Partition 0 means that no view id follows, yet the host must still be set to null, as the
    // free below would otherwise act on an old pointer.
    EXPECT_EQ(got->open.viewId.host, nullptr);
    fnmFreeMsg(fnmDizMsgOpen, got.get());
    EXPECT_EQ(got->open.path, nullptr);
}

TEST_F(CatalogueTest, OwnerListCarriesWordsTwentyAndSixteenInThatOrder) {
    Bytes body;
    wire::u32s(body, {1, 2, 3, 4, 5, 6, 7, 8, /*count*/ 1, 11, 12});
    wire::str(body, "host");
    wire::str(body, nullptr);
    // In wire order these are word20, word16 and the last word of the entry, so 9 must arrive in
    // word20 and 7 in word16.
    wire::u32s(body, {9, 7, 13});
    ASSERT_EQ(unpack(fnmDizMsgLsGetRsrcOwners2Result, body, got.get()), 0);
    const flmRsrcOwnerLst &l = got->lsRsrcOwnerLst;
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.entries[0].word16, 7u);
    EXPECT_EQ(l.entries[0].word20, 9u);
    EXPECT_STREQ(l.entries[0].text8, "host");
    EXPECT_EQ(l.entries[0].text12, nullptr);
    EXPECT_EQ(packBody(fnmDizMsgLsGetRsrcOwners2Result, got.get()), body);
    fnmFreeMsg(fnmDizMsgLsGetRsrcOwners2Result, got.get());

    Bytes empty;
    // Eight words and a count of 0 make a complete body of 36 bytes. An empty list is valid and
    // has nothing to free.
    wire::u32s(empty, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(unpack(fnmDizMsgLsGetTransInfo2Result, empty, got.get()), 0);
    EXPECT_EQ(got->lsRsrcOwnerLst.count, 0u);
}

TEST_F(CatalogueTest, GetSizeRequestCarriesItsViewTwiceAndKeepsOne) {
    fnmDizHandleRequest r = {17, {0, nullptr}, 0, {}};
    Bytes noView;
    // Handle, credential length 0, then the partition word 0 twice: even without a view the second
    // copy is sent.
    wire::u32s(noView, {17, 0, 0, 0});
    EXPECT_EQ(packBody(fnmDizMsgGetSize, &r), noView);

    r.partitionId = 2;
    r.viewId = samples.viewId();
    Bytes withView;
    wire::u32s(withView, {17, 0});
    // A copy is the partition word and 22 bytes of view id, so the body is 8 + 2 * 26 = 60 bytes.
    for (int copy = 0; copy < 2; copy++) {
        wire::u32(withView, 2);
        wire::viewId(withView, 7, 12, "hostA", 4711, 3);
    }
    EXPECT_EQ(packBody(fnmDizMsgGetSize, &r), withView);
    ASSERT_EQ(unpack(fnmDizMsgGetSize, withView, got.get()), 0);
    EXPECT_EQ(got->handle.partitionId, 2u);
    EXPECT_STREQ(got->handle.viewId.host, "hostA");
    fnmFreeMsg(fnmDizMsgGetSize, got.get());  // LeakSanitizer: the second host is gone too
}

TEST_F(CatalogueTest, StopRequestCredentialIsOptionalAndNeverKept) {
    Bytes body;
    wire::u32(body, 0xFFFFFFFF);
    wire::str(body, "h");
    wire::str(body, "u");
    // The body may end here, after the process number 1 and the arch 23. That makes 16 bytes
    // without even a length word for the credential.
    wire::u32s(body, {1, 23});
    ASSERT_EQ(unpack(fnmDizMsgKill, body, got.get()), 0);
    EXPECT_STREQ(got->kill.requester.host, "h");
    fnmFreeMsg(fnmDizMsgKill, got.get());

    // The same body now goes on with a credential of 3 bytes. It is accepted, but the record must
    // still show an empty one.
    wire::u32(body, 3);
    body.insert(body.end(), {'c', 'r', 'd'});
    ASSERT_EQ(unpack(fnmDizMsgKill, body, got.get()), 0);
    EXPECT_EQ(got->kill.credential.length, 0u);
    EXPECT_EQ(got->kill.credential.data, nullptr);
    fnmFreeMsg(fnmDizMsgKill, got.get());
    // A freed identity has its arch reset to 9999, not to 0.
    EXPECT_EQ(got->kill.requester.arch, 9999u);
}

TEST_F(CatalogueTest, CloseReplyStopsAfterTheErrorText) {
    Bytes body = {0, 0, 0, 0, 0, 0, 0, 0, 5};  // code, empty text, result word
    // The stale 77 shows that unpacking sets the field to 0 although it leaves the word 5 in the
    // body unread.
    got->resultWord.result = 77;
    ASSERT_EQ(unpack(fnmDizMsgCloseResult, body, got.get()), 0);
    // Four bytes of code and one zero byte for the empty text.
    EXPECT_EQ(in->readPos, 5);
    EXPECT_EQ(got->resultWord.result, 0u);
    EXPECT_EQ(got->resultWord.error.type, fnmErrorTypeDiz);

    // The same nine bytes as a sync reply are read to the end, so here the last word 5 does
    // arrive.
    ASSERT_EQ(unpack(fnmDizMsgSyncResult, body, got.get()), 0);
    EXPECT_EQ(got->resultWord.result, 5u);
}

TEST_F(CatalogueTest, SmallBodiesOfTheLockServer) {
    // A lock request with no entries: the view id and six words.
    flmProtLockArg lock = {samples.viewId(), 1, 2, 3, 4, 0, nullptr};
    Bytes expect;
    wire::viewId(expect, 7, 12, "hostA", 4711, 3);
    wire::u32s(expect, {1, 2, 3, 4, 0});
    EXPECT_EQ(packBody(fnmDizMsgLsLock2, &lock), expect);

    flmVersionList none;
    // Only the count is set. The versions stay uninitialised, so the packer may read no more of
    // them than the count allows.
    none.count = 0;
    EXPECT_EQ(packBody(fnmDizMsgLsGetVersionListResult, &none), (Bytes{0, 0, 0, 0}));

    // Reservation owners: two empty bodies, the reply record left alone.
    flmRsvOwners owners = {0x1234, 0, 0, nullptr};
    EXPECT_EQ(packBody(fnmDizMsgLsGetRsvOwnersResult, &owners), Bytes{});
    ASSERT_EQ(unpack(fnmDizMsgLsGetRsvOwnersResult, Bytes{}, &owners), 0);
    EXPECT_EQ(owners.result, 0x1234u);

    // Type 127 carries its count twice; the second copy is the one used.
    Bytes twice;
    // Word 6, the count 1 twice, then the first three words of the single entry. Its two texts and
    // last three words follow.
    wire::u32s(twice, {6, 1, 1, 1, 2, 3});
    wire::str(twice, "a");
    wire::str(twice, "b");
    wire::u32s(twice, {4, 5, 6});
    ASSERT_EQ(unpack(fnmDizMsgUnused127, twice, got.get()), 0);
    ASSERT_EQ(got->unused127.count, 1u);
    EXPECT_STREQ(got->unused127.entries[0].text2, "b");
    EXPECT_EQ(packBody(fnmDizMsgUnused127, got.get()), twice);
    fnmFreeMsg(fnmDizMsgUnused127, got.get());
}

TEST_F(CatalogueTest, EmptyDirectoryListingAndNullPaths) {
    // Count 0 takes four bytes, then come the error code 0 with four and the empty text with one.
    Bytes listing = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(unpack(fnmDizMsgListDirResult, listing, got.get()), 0);
    EXPECT_EQ(got->listDirResult.names.count, 0);
    EXPECT_EQ(got->listDirResult.names.first, nullptr);

    // Both forms give one zero byte for the path and four for the empty credential. The receiver
    // cannot tell them apart and gets null for either.
    for (const char *path : {(const char *)nullptr, ""}) {
        fnmDizRemoveRequest r = {lit(path), {0, nullptr}, 0, {}};
        EXPECT_EQ(packBody(fnmDizMsgRemoveNoView, &r), (Bytes{0, 0, 0, 0, 0}));
    }
    ASSERT_EQ(unpack(fnmDizMsgRemoveNoView, Bytes{0, 0, 0, 0, 0}, got.get()), 0);
    EXPECT_EQ(got->remove.path, nullptr);
}

TEST_F(CatalogueTest, UnknownTypesHaveNoBody) {
    // Packing an unknown type succeeds and sends only a header, so the null record must not be
    // read.
    Bytes header = pack(158, nullptr);
    ASSERT_EQ(header.size(), size_t(fnmFrameHeaderSize));
    EXPECT_EQ(header[11], 0);

    std::vector<uint32_t> numbers;
    {
        // The numbers are copied out inside this block, before the recorder goes out of scope.
        fvtest::ErrorRecorder recorder;
        got->lsStat.result = 5;
        // The result is 0 despite the unknown type. The only sign is one recorded error, 11027;
        // the record and the four body bytes stay untouched.
        EXPECT_EQ(unpack(200, Bytes{1, 2, 3, 4}, got.get()), 0);
        numbers = recorder.numbers();
    }
    EXPECT_EQ(got->lsStat.result, 5u);
    EXPECT_EQ(in->readPos, 0);
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0], 11027u);
}

TEST_F(CatalogueTest, SendersCannotOverflowTheSendBuffer) {
    std::string big(0x10000, 'b');
    flmVersionList tooMany;
    // One more than the 1031 versions a record can hold. The refusal has to come before the
    // versions are read, as none are set.
    tooMany.count = 1032;
    EXPECT_EQ(Package_Msg(*out, fnmDizMsgLsGetVersionListResult, &tooMany), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);

    fnmDizRenameRequest r = {lit(big.c_str()), lit(big.c_str()), {0, nullptr}};
    // Two texts of 65537 bytes with their zeros need 131074 bytes. Running out of room gives
    // EMSGSIZE, while the bad count above gives EINVAL.
    EXPECT_EQ(Package_Msg(*out, fnmDizMsgRename, &r), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EMSGSIZE);
    EXPECT_LE(out->used, fnmPackageAreaSize);
}

/* ---- Hostile bodies ------------------------------------------------------------------ */

TEST_F(CatalogueTest, HugeCountsAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char *name;
        uint32_t type;
        Bytes body;
    };
    auto lockWith = [](uint32_t count) {
        Bytes b;
        wire::viewId(b, 1, 2, nullptr, 3, 4);
        wire::u32s(b, {1, 2, 3, 4, count});
        // An entry is eight words, 32 bytes. A count of 2 therefore claims 64 bytes where 32
        // remain, the smallest excess that the cases below try.
        wire::u32s(b, {1, 2, 3, 4, 5, 6, 7, 8});  // one entry only
        return b;
    };
    auto owners = [](uint32_t count) {
        Bytes b;
        wire::u32s(b, {0, 0, 0, 0, 0, 0, 0, 0, count});
        return b;
    };
    Bytes endTrans, lockStat, twice, pairs, versions, list, readResult;
    // The count 0x3FFFFFFF stands for 0xFFFFFFFC bytes of words, while a single word follows.
    wire::u32s(endTrans, {1, 2, 3, 4, 0x3FFFFFFF, 1});
    wire::u32s(lockStat, {0, 0, 0xFFFFFFFF});
    // The first copy of the count is a plausible 1 and the second is huge, so a check of the first
    // copy alone would let this body through.
    wire::u32s(twice, {0, 1, 0x7FFFFFFF, 1, 2, 3});
    wire::u32s(pairs, {1, 2, 0x10000000});
    wire::str(pairs, "h");
    wire::u32s(versions, {1032});
    // Four zero bytes can hold at most four empty strings, far fewer than the count claims.
    wire::u32s(list, {0x7FFFFFFF, 0});
    // The body holds word 5, error code 0, an empty text and then the length 0xFFFFFFFF with no
    // data after it.
    wire::u32s(readResult, {5, 0});
    readResult.push_back(0);
    wire::u32(readResult, 0xFFFFFFFF);
    Case cases[] = {
        {"lock entries", fnmDizMsgLsLock1, lockWith(0xFFFFFFFF)},
        {"lock entries just past body", fnmDizMsgLsLock1, lockWith(2)},
        {"owner list over capacity", fnmDizMsgLsGetRsrcOwners2Result, owners(1032)},
        {"owner list beyond body", fnmDizMsgLsGetTransInfo2Result, owners(5)},
        {"end-trans words", fnmDizMsgLsEndTrans, endTrans},
        {"lock-stat entries", fnmDizMsgLsGetLockStat2Result, lockStat},
        {"second count of 127", fnmDizMsgUnused127, twice},
        {"resync pairs", fnmDizMsgLsStartResync, pairs},
        {"version list", fnmDizMsgLsGetVersionListResult, versions},
        {"string list", fnmDizMsgListDirResult, list},
        {"read data length", fnmDizMsgReadResult, readResult},
    };
    for (const Case &c : cases) {
        fnmClearLastError();
        EXPECT_EQ(unpack(c.type, c.body, got.get()), -1) << c.name;
        EXPECT_EQ(fnmGetLastErrorCode(), EINVAL) << c.name;
        // Freeing follows a refusal here too, so a record refused for its count must not keep that
        // count with a pointer to nothing.
        fnmFreeMsg(fnmDizMsgType(c.type), got.get());
    }
}

TEST_F(CatalogueTest, BodyLengthBeyondTheReceiveAreaReadsNothing) {
    // One more than the 0x10800 limit. No body bytes are loaded: fnmUnpackInit marks the buffer
    // unusable by setting its length to -1, and Unpackage_Msg must then fail.
    fnmUnpackInit(in.get(), fnmDizMsgLsKillLSResult, 0x10801);
    EXPECT_EQ(Unpackage_Msg(*in, got.get()), -1);
    fnmUnpackInit(in.get(), fnmDizMsgLsKillLSResult, 0xFFFFFFFF);
    EXPECT_EQ(Unpackage_Msg(*in, got.get()), -1);
}

}  // namespace
