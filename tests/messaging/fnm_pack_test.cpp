// Field kinds of the message bodies: each wire form is checked against bytes
// written by hand from the layout, in both directions, with the limits the
// unpacker enforces.
#include <errno.h>

#include <memory>
#include <string>

#include "fileaccess/fnm_file.h"
#include "fvtest.h"
#include "messaging/fnm_pack.h"
#include "platform/feh.h"
#include "wire_bytes.h"

namespace {

using wire::Bytes;

// These tests call the put and get functions directly, without Package_Msg, so the send buffer
// holds bare fields from offset 0 and no frame header.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        fnmClearLastError();
        fnmPackInit(out.get());
    }
    Bytes packed() const { return Bytes(out->data, out->data + out->used); }
    // Replaces the body and gives back the same buffer object. The type is a plain 0, since no
    // test here goes through Unpackage_Msg.
    CPackageBufferIn &load(const Bytes &body) {
        wire::load(*in, 0, body);
        return *in;
    }

    std::unique_ptr<CPackageBuffer> out{new CPackageBuffer};
    std::unique_ptr<CPackageBufferIn> in{new CPackageBufferIn};
};

TEST_F(PackTest, NullAndEmptyStringsAreOneZeroByteAndArriveAsNull) {
    fnmPutString(out.get(), nullptr);
    fnmPutString(out.get(), "");
    fnmPutString(out.get(), "ab");
    EXPECT_EQ(packed(), (Bytes{0, 0, 'a', 'b', 0}));

    load(packed());
    // The old pointers lead to literals, so a get that freed them would crash and one that left
    // them alone would fail the null checks.
    char *a = (char *)"x", *b = (char *)"x", *c = nullptr;
    ASSERT_EQ(fnmGetString(in.get(), &a), 0);
    ASSERT_EQ(fnmGetString(in.get(), &b), 0);
    ASSERT_EQ(fnmGetString(in.get(), &c), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_STREQ(c, "ab");
    // Two lone zero bytes and "ab" with its zero make five bytes, all of them used up.
    EXPECT_EQ(fnmUnpackRemaining(in.get()), 0u);
    // It takes the address of the pointer so that it can set it to null, which guards against a
    // second free.
    free_string2(&c);
    EXPECT_EQ(c, nullptr);
}

TEST_F(PackTest, BufferLengthLimitIsInclusive) {
    fnmDizBuffer empty = {0, nullptr};
    fnmPutBuffer(out.get(), &empty);
    EXPECT_EQ(packed(), (Bytes{0, 0, 0, 0}));

    struct Case {
        uint32_t length;
        int result;
    } cases[] = {{0x10400, 0}, {0x10401, -1}};
    for (const Case &c : cases) {
        Bytes body;
        wire::u32(body, c.length);
        // The data are complete for both lengths, so 0x10401 is refused by the limit and not for
        // missing bytes.
        body.resize(4 + c.length, 0x5A);
        load(body);
        // The stale pointer must be replaced even when the get fails, or the free_buffer call at
        // the end of the pass would be given a literal.
        fnmDizBuffer got = {99, (char *)"stale"};
        EXPECT_EQ(fnmGetBuffer(in.get(), &got), c.result) << c.length;
        if (c.result == 0) {
            EXPECT_EQ(got.length, c.length);
            ASSERT_NE(got.data, nullptr);
            EXPECT_EQ(got.data[c.length - 1], 0x5A);
        } else {
            EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
            EXPECT_EQ(got.data, nullptr);
        }
        free_buffer(&got);
        EXPECT_EQ(got.length, 0u);
    }
}

TEST_F(PackTest, BufferLongerThanTheBodyIsRefused) {
    Bytes body;
    // The length claims 100 bytes and the next line supplies 99, the smallest possible shortfall.
    wire::u32(body, 100);
    body.resize(4 + 99);
    load(body);
    fnmDizBuffer got;
    EXPECT_EQ(fnmGetBuffer(in.get(), &got), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
    EXPECT_EQ(got.data, nullptr);
}

TEST_F(PackTest, PartitionEntryTravelsWithTheSyncWordsSwapped) {
    fvpAPDesc ap = {5, 1, /*lockSync*/ 0, /*dizSync*/ 1};
    fvpViewArg arg = {{7, 12, (char *)"hostA", 4711, 3}, 1, &ap};
    fnmPutViewArg(out.get(), &arg);
    Bytes expect;
    wire::viewId(expect, 7, 12, "hostA", 4711, 3);
    // After the count 1 the entry reads 5, 1, then dizSync 1 and lockSync 0, while the record
    // keeps lockSync first.
    wire::u32s(expect, {1, 5, 1, 1, 0});
    EXPECT_EQ(packed(), expect);

    load(expect);
    fvpViewArg got;
    ASSERT_EQ(fnmGetViewArg(in.get(), &got), 0);
    ASSERT_EQ(got.numAPs, 1u);
    EXPECT_EQ(got.aps[0].lfdId, 5u);
    EXPECT_EQ(got.aps[0].status, 1u);
    EXPECT_EQ(got.aps[0].lockSync, 0u);
    EXPECT_EQ(got.aps[0].dizSync, 1u);
    EXPECT_STREQ(got.id.host, "hostA");
    EXPECT_EQ(got.id.sequence, 3u);
    free_view_arg(&got);
    EXPECT_EQ(got.aps, nullptr);
    EXPECT_EQ(got.id.host, nullptr);
}

TEST_F(PackTest, ViewArgumentPartitionLimit) {
    struct Case {
        uint32_t count;
        // Zero is valid and gives a null array. The count 4160 is the largest accepted, and
        // 0xFFFFFFFF must be refused without a wrapped size computation letting it pass.
        int result;
    } cases[] = {{0, 0}, {4160, 0}, {4161, -1}, {0xFFFFFFFF, -1}};
    for (const Case &c : cases) {
        Bytes body;
        wire::viewId(body, 1, 2, nullptr, 3, 4);
        wire::u32(body, c.count);
        // The huge count gets only 4161 entries behind it. That is 17 + 4 + 66576 = 66597 bytes,
        // which the assertion below checks against the receive area.
        size_t n = c.count > 4161 ? 4161 : c.count;
        for (size_t i = 0; i < n; i++) wire::u32s(body, {uint32_t(i), 1, 1, 1});
        ASSERT_LE(body.size(), sizeof in->body);
        load(body);
        fvpViewArg got;
        EXPECT_EQ(fnmGetViewArg(in.get(), &got), c.result) << c.count;
        if (c.result == 0) {
            EXPECT_EQ(got.numAPs, c.count);
            EXPECT_EQ(got.aps == nullptr, c.count == 0);
            EXPECT_EQ(got.id.host, nullptr);
        } else {
            EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
            EXPECT_EQ(got.aps, nullptr);
        }
        free_view_arg(&got);
    }
}

TEST_F(PackTest, ErrorPairOfNoErrorArrivesAsDataServerKindWithEmptyText) {
    fnmError none;
    fnmErrorClear(&none);
    fnmPutErrorPair(out.get(), &none);
    EXPECT_EQ(packed(), (Bytes{0, 0, 0, 0, 0}));

    load(packed());
    fnmError got;
    // The type is not on the wire, so the old value must be overwritten with fnmErrorTypeDiz; the
    // old text must likewise give way to an empty one.
    got.type = fnmErrorTypeNfs;
    std::strcpy(got.text, "stale");
    ASSERT_EQ(fnmGetErrorPair(in.get(), &got), 0);
    EXPECT_EQ(got.type, fnmErrorTypeDiz);
    EXPECT_EQ(got.code, 0);
    EXPECT_STREQ(got.text, "");
}

TEST_F(PackTest, ErrorPairCarriesTheRecordTextAndCutsLongTexts) {
    fnmError e;
    fnmErrorClear(&e);
    e.type = fnmErrorTypeDiz;
    // Negative codes travel as two's complement, so -7 becomes 0xFFFFFFF9.
    e.code = -7;
    std::strcpy(e.text, "!wait 5");
    fnmPutErrorPair(out.get(), &e);
    Bytes expect = {0xFF, 0xFF, 0xFF, 0xF9};
    wire::str(expect, "!wait 5");
    EXPECT_EQ(packed(), expect);

    Bytes body;
    wire::u32(body, 3);
    // Of the 300 characters 255 are kept. The word behind them can be read only if all 301 bytes
    // were passed over.
    wire::str(body, std::string(300, 'x').c_str());
    wire::u32(body, 0xABCD);
    load(body);
    fnmError got;
    ASSERT_EQ(fnmGetErrorPair(in.get(), &got), 0);
    EXPECT_EQ(std::strlen(got.text), 255u);
    uint32_t next = 0;
    ASSERT_EQ(fnmGetU32(in.get(), &next), 0);
    EXPECT_EQ(next, 0xABCDu);  // the cut text was still consumed whole
}

// The two encodings share bit values with different meanings, so a value must be converted exactly
// once. For example 0x40 becomes 0x200, and converting that again would give 0x400.
TEST_F(PackTest, OpenFlagsMapBitByBitAndDropOthers) {
    struct Case {
        int nm;
        int diz;
    } cases[] = {
        {0x1, 0x1},
        {0x2, 0x2},
        {0x40, 0x200},
        {0x200, 0x400},
        {0x80, 0x800},
        {0x4000000, 0x4000000},
        {0x1 | 0x40 | 0x80, 0xA01},
        {0x400, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert_nm_to_diz_open_flags(c.nm), c.diz) << std::hex << c.nm;
        // A dropped flag leaves 0, from which the original cannot be restored, so the way back is
        // checked only for mapped flags.
        if (c.diz != 0) {
            EXPECT_EQ(convert_diz_to_nm_open_flags(c.diz), c.nm) << std::hex << c.diz;
        }
    }
    // On the wire these two flags are 0x200 and 0x800. The bits 0x40 and 0x80 mean nothing there
    // and are dropped.
    EXPECT_EQ(convert_diz_to_nm_open_flags(0x40 | 0x80), 0);
}

TEST_F(PackTest, StringListCountGovernsTheWire) {
    fnmDizStringListEntry second = {(char *)"b", nullptr};
    fnmDizStringListEntry first = {(char *)"a", &second};
    // The list does have an entry, but count 0 wins: the packer follows the count and not the
    // links.
    fnmDizStringList zero = {0, &first};
    fnmPutStringList(out.get(), &zero);
    EXPECT_EQ(packed(), (Bytes{0, 0, 0, 0}));

    fnmPackInit(out.get());
    fnmDizStringList two = {2, &first};
    fnmPutStringList(out.get(), &two);
    Bytes expect;
    wire::u32(expect, 2);
    wire::str(expect, "a");
    wire::str(expect, "b");
    EXPECT_EQ(packed(), expect);

    Bytes body;
    wire::u32(body, 3);
    wire::str(body, "x");
    // An empty text still makes a node of its own. Its text pointer is null, and the list keeps
    // three nodes.
    wire::str(body, "");
    wire::str(body, "z");
    load(body);
    fnmDizStringList got;
    ASSERT_EQ(fnmGetStringList(in.get(), &got), 0);
    ASSERT_EQ(got.count, 3);
    EXPECT_STREQ(got.first->text, "x");
    EXPECT_EQ(got.first->next->text, nullptr);
    EXPECT_STREQ(got.first->next->next->text, "z");
    EXPECT_EQ(got.first->next->next->next, nullptr);
    free_string_list(&got);
    EXPECT_EQ(got.first, nullptr);
    EXPECT_EQ(got.count, 0);

    Bytes negative;
    // As a signed count this is negative. It is taken as an empty list with result 0, unlike a
    // positive count that the body cannot hold, which is refused.
    wire::u32(negative, 0x80000000u);
    load(negative);
    ASSERT_EQ(fnmGetStringList(in.get(), &got), 0);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.first, nullptr);
}

TEST_F(PackTest, TimestampIsTheLowWordInThisMachinesOrderReadUnsigned) {
    time_t t = (time_t)0x100000001LL;  // beyond 32 bits: only the low word travels
    fnmPutTS(out.get(), t);
    uint32_t low = 1;
    Bytes expect;
    // Other words travel with the high byte first, but this one is copied as it lies in memory. A
    // little-endian machine sends 1, 0, 0, 0.
    wire::raw(expect, &low, 4);
    EXPECT_EQ(packed(), expect);

    uint32_t late = 0xF0000000u;  // after 2038: must not come back negative
    Bytes body;
    wire::raw(body, &late, 4);
    load(body);
    time_t got = 0;
    ASSERT_EQ(fnmGetTS(in.get(), &got), 0);
    // Read as signed, the word would give -268435456 instead of 4026531840.
    EXPECT_EQ(got, (time_t)0xF0000000LL);
}

TEST_F(PackTest, InlineStringsAreCutToTheirCapacity) {
    fvlsClientId id;
    id.word1 = 1;
    id.word2 = 2;
    std::memset(id.name, 'n', sizeof id.name);  // not terminated in the array
    fnmPutClientId(out.get(), &id);
    // Two words, 255 characters and the added zero make 264 bytes. The packer has to stop by the
    // size of the array, since it holds no zero.
    EXPECT_EQ(out->used, 8 + 255 + 1);

    Bytes body;
    wire::u32s(body, {1, 2});
    wire::str(body, std::string(300, 'c').c_str());
    // This word comes back as 77 only if the get passed over the 45 characters it cut off and the
    // closing zero.
    wire::u32(body, 77);
    load(body);
    fvlsClientId got;
    ASSERT_EQ(fnmGetClientId(in.get(), &got), 0);
    EXPECT_EQ(std::strlen(got.name), 255u);
    uint32_t next = 0;
    ASSERT_EQ(fnmGetU32(in.get(), &next), 0);
    EXPECT_EQ(next, 77u);
}

TEST_F(PackTest, VersionListCountIsBoundByItsRecord) {
    struct Case {
        uint32_t count;
        // The record holds 1031 versions. The count 0x40000000 times four bytes is 2 to the power
        // 32, which would wrap to 0 in 32 bits, so a check on the byte size alone could miss it.
        int result;
    } cases[] = {{0, 0}, {1031, 0}, {1032, -1}, {0x40000000, -1}};
    for (const Case &c : cases) {
        Bytes body;
        wire::u32(body, c.count);
        // For 1032 all words are present, which leaves the record's capacity as the only ground
        // for refusal.
        for (uint32_t i = 0; i < c.count && i < 1032; i++) wire::u32(body, i + 1);
        load(body);
        std::unique_ptr<flmVersionList> got(new flmVersionList());
        EXPECT_EQ(fnmGetVersionList(in.get(), got.get()), c.result) << c.count;
        if (c.result == 0) {
            EXPECT_EQ(got->count, c.count);
            if (c.count) {
                EXPECT_EQ(got->versions[c.count - 1], c.count);
            }
        } else {
            // A refused list reads as empty, so no caller can walk over versions that were not
            // stored.
            EXPECT_EQ(got->count, 0u);
        }
    }
}

// Every get fails cleanly, with EINVAL and without reading a byte past the
// body, when the body stops short of its field.
TEST_F(PackTest, ShortBodiesAreRefusedByEveryGet) {
    struct Case {
        const char *name;
        Bytes body;
        // The lambdas capture nothing and so convert to this plain function pointer. They return
        // the result of the get after freeing what it may have allocated.
        int (*get)(CPackageBufferIn *);
    } cases[] = {
        {"u32",
         {1, 2, 3},
         [](CPackageBufferIn *b) {
             uint32_t v;
             return fnmGetU32(b, &v);
         }},
        {"u16",
         {1},
         [](CPackageBufferIn *b) {
             uint16_t v;
             return fnmGetU16(b, &v);
         }},
        {"string unterminated",
         {'a', 'b'},
         [](CPackageBufferIn *b) {
             char *s;
             return fnmGetString(b, &s);
         }},
        {"string empty body",
         {},
         [](CPackageBufferIn *b) {
             char *s;
             return fnmGetString(b, &s);
         }},
        {"inline unterminated",
         {'a'},
         [](CPackageBufferIn *b) {
             char s[8];
             return fnmGetInlineString(b, s, sizeof s);
         }},
        {"timestamp",
         {1, 2},
         [](CPackageBufferIn *b) {
             time_t t;
             return fnmGetTS(b, &t);
         }},
        {"view id cut in host",
         {0, 0, 0, 1, 0, 0, 0, 2, 'h'},
         [](CPackageBufferIn *b) {
             fvpViewId v;
             int rc = fnmGetViewId(b, &v);
             // The get fails in the host, yet the pointer is freed; it started uninitialised, so
             // the get must have set it before returning.
             free_string2(&v.host);
             return rc;
         }},
        {"diz id cut after host",
         {'h', 0},
         [](CPackageBufferIn *b) {
             fnmDizId id;
             int rc = fnmGetDizId(b, &id);
             // The host "h" has already been read when the user is found missing, so a failed get
             // leaves something that the caller must free.
             fnmFreeDizId(&id);
             return rc;
         }},
        {"string list count beyond body",
         {0x7F, 0xFF, 0xFF, 0xFF, 'a', 0},
         [](CPackageBufferIn *b) {
             fnmDizStringList l;
             int rc = fnmGetStringList(b, &l);
             free_string_list(&l);
             return rc;
         }},
        {"string list entry unterminated",
         {0, 0, 0, 2, 'a', 0, 'b'},
         [](CPackageBufferIn *b) {
             fnmDizStringList l;
             int rc = fnmGetStringList(b, &l);
             // The first entry is complete before the second fails, so the partial list must be
             // linked well enough to be freed.
             free_string_list(&l);
             return rc;
         }},
        {"lock-stat entry cut",
         {'a', 0, 'b', 0, 0, 0, 0, 1},
         [](CPackageBufferIn *b) {
             flmLockStatEntry e;
             // Both texts and one word are there, but an entry has 15 words.
             int rc = fnmGetLockStatEntry(b, &e);
             fnmFreeLockStatEntry(&e);
             return rc;
         }},
        {"begin-trans cut in texts",
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'x'},
         [](CPackageBufferIn *b) {
             flmProtBeginTransArg a;
             int rc = fnmGetBeginTransArg(b, &a);
             fnmFreeBeginTransArg(&a);
             return rc;
         }},
    };
    for (const Case &c : cases) {
        load(c.body);
        fnmClearLastError();
        EXPECT_EQ(c.get(in.get()), -1) << c.name;
        EXPECT_EQ(fnmGetLastErrorCode(), EINVAL) << c.name;
        EXPECT_LE(in->readPos, in->bodyLength) << c.name;
    }
}

TEST_F(PackTest, InconsistentReceiveBufferReadsNothing) {
    fnmUnpackInit(in.get(), 0, 0x10801);  // larger than the body area
    EXPECT_EQ(in->bodyLength, -1);
    uint32_t v;
    EXPECT_EQ(fnmGetU32(in.get(), &v), -1);
    in->bodyLength = 8;
    // The remaining length would be 8 - 12 = -4, which as an unsigned number would look like a
    // huge body.
    in->readPos = 12;  // beyond the body
    EXPECT_EQ(fnmGetU32(in.get(), &v), -1);
    in->readPos = -4;
    EXPECT_EQ(fnmGetU32(in.get(), &v), -1);
    // A negative position must count as nothing left, and not as 12 bytes.
    EXPECT_EQ(fnmUnpackRemaining(in.get()), 0u);
}

TEST_F(PackTest, PutsStopAtTheEndOfTheSendArea) {
    std::string big(1000, 'q');
    int rc = 0;
    // A string takes 1001 bytes, so 100 of them would need 100100. The loop ends at the first
    // refusal, and if none came the next check would fail.
    for (int i = 0; i < 100 && rc == 0; i++) rc = fnmPutString(out.get(), big.c_str());
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(out->overflow);
    EXPECT_LE(out->used, fnmPackageAreaSize);
    // The overflow mark stays set, so even four bytes are refused whether or not they would fit. A
    // message cannot go on with a field missing in the middle.
    EXPECT_EQ(fnmPutU32(out.get(), 1), -1);  // nothing more once overflowed
}

TEST_F(PackTest, FreedIdentityIsResetAndFreeingTwiceIsHarmless) {
    Bytes body;
    wire::str(body, "host");
    wire::str(body, "user");
    wire::u32s(body, {42, 23});
    load(body);
    fnmDizId id;
    ASSERT_EQ(fnmGetDizId(in.get(), &id), 0);
    EXPECT_STREQ(id.user, "user");
    EXPECT_EQ(id.arch, 23u);
    fnmFreeDizId(&id);
    // The first call left null pointers behind, so this one has nothing to release.
    fnmFreeDizId(&id);
    EXPECT_EQ(id.host, nullptr);
    EXPECT_EQ(id.user, nullptr);
    EXPECT_EQ(id.pid, 0u);
    EXPECT_EQ(id.arch, 9999u);
}

}  // namespace
