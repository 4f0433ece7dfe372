// Events-monitor datagrams: byte-exact fixtures written from the layout,
// bounded unpacking and a loopback UDP round trip.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "messaging/fnm_event.h"
#include "platform/feh.h"
#include "wire_bytes.h"

namespace {

using wire::Bytes;
using wire::u32;

std::unique_ptr<fvtest::ErrorRecorder> recorder;  // made by the fixture

// Gives each test a new recorder and new buffers. packed() and unpack() run the two directions in
// memory, so byte layouts can be checked without a socket.
class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        recorder.reset(new fvtest::ErrorRecorder);
        recorder->clear();
        out_.reset(new CPackageBuffer);
        in_.reset(new CPackageBufferIn);
        fnmPackInit(out_.get());
    }
    // The recorder lives at namespace scope and would outlast the test. Since reset(new ...)
    // builds the new object before deleting the old, dropping it here keeps two recorders from
    // existing at once.
    void TearDown() override { recorder.reset(); }

    // Starts the buffer over on each call, so one test can pack several messages. A failed pack is
    // reported but doesn't stop the test, and the bytes written so far are still returned.
    Bytes packed(fvlsEventsMonitorMessage &m) {
        fnmPackInit(out_.get());
        EXPECT_EQ(PackEvmnMsg(*out_, m), 0);
        return Bytes(out_->data, out_->data + out_->used);
    }
    // Hands back the unpacker's result unchecked, so tests can expect failure too. The wire bytes
    // must fit in in_->body.
    int unpack(const Bytes &wire, fvlsEventsMonitorMessage &m) {
        fnmUnpackInit(in_.get(), 0, static_cast<uint32_t>(wire.size()));
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes; the truncation test gets here with cut 0.
        if (!wire.empty()) std::memcpy(in_->body, wire.data(), wire.size());
        return UnpackEvmnMsg(*in_, m);
    }

    std::unique_ptr<CPackageBuffer> out_;
    std::unique_ptr<CPackageBufferIn> in_;
};

TEST_F(EventTest, DeadlockDatagramIsTwelveBytes) {
    // Three big-endian words: sequence 7, kind 9, then 0x12A as 00 00 01 2A. Both directions are
    // held against these bytes, so a mistake mirrored in packer and unpacker still shows.
    const Bytes fixture = {0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0x01, 0x2A};
    fvlsEventsMonitorMessage m{};
    m.sequence = 7;
    m.kind = fvlsEvmnDeadlock;
    m.body.deadlock.word = 0x12A;
    EXPECT_EQ(packed(m), fixture);

    fvlsEventsMonitorMessage back{};
    ASSERT_EQ(unpack(fixture, back), 0);
    EXPECT_EQ(back.sequence, 7u);
    EXPECT_EQ(back.kind, 9u);
    EXPECT_EQ(back.body.deadlock.word, 0x12Au);
}

TEST_F(EventTest, EndTransactionCarriesTheTimestampInTheSendersByteOrder) {
    fvlsEventsMonitorMessage m{};
    m.sequence = 1;
    m.kind = fvlsEvmnEndTransaction;
    // Above 32 bits: only the low word travels.
    m.body.endTransaction.timestamp = static_cast<time_t>(0x1'0A0B0C0DLL);
    for (uint32_t i = 0; i < 4; ++i) m.body.endTransaction.words[i] = i + 1;
    Bytes wire = packed(m);
    // Sequence, kind and timestamp take 4 bytes each and the four words 16, which makes 28.
    ASSERT_EQ(wire.size(), 28u);
    const uint32_t low = 0x0A0B0C0D;
    EXPECT_EQ(std::memcmp(&wire[8], &low, 4), 0);  // this machine's order, unconverted
    Bytes tail;
    for (uint32_t i = 1; i <= 4; ++i) u32(tail, i);
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.end()), tail);

    fvlsEventsMonitorMessage back{};
    ASSERT_EQ(unpack(wire, back), 0);
    // The high part is lost on the way: 0x10A0B0C0D comes back as 0x0A0B0C0D.
    EXPECT_EQ(back.body.endTransaction.timestamp, static_cast<time_t>(low));
    EXPECT_EQ(back.body.endTransaction.words[3], 4u);
}

TEST_F(EventTest, LongClientNameArrivesCutTo255Characters) {
    // Kind 11, hand-built: timestamp, client id (two words, name), two words.
    Bytes wire;
    u32(wire, 3);
    u32(wire, fvlsEvmnConnect);
    // A zero timestamp reads the same in either byte order.
    wire.insert(wire.end(), 4, 0);
    u32(wire, 100);
    u32(wire, 200);
    std::string name(300, 'n');
    wire.insert(wire.end(), name.begin(), name.end());
    wire.push_back(0);
    u32(wire, 5);
    u32(wire, 6);
    fvlsEventsMonitorMessage m{};
    ASSERT_EQ(unpack(wire, m), 0);
    // The 45 characters beyond the limit must still be consumed, or the two words after the name
    // would be read from leftover 'n' bytes.
    EXPECT_EQ(std::strlen(m.body.connect.client.name), 255u);
    EXPECT_EQ(m.body.connect.client.word2, 200u);
    EXPECT_EQ(m.body.connect.word1, 5u);
    EXPECT_EQ(m.body.connect.word2, 6u);
}

TEST_F(EventTest, KindWithoutBodyIsItsHeadAndBothSidesSaySo) {
    fvlsEventsMonitorMessage m{};
    m.sequence = 2;
    m.kind = 10;
    // Capture has to start before packing, because both sides print their notice to stdout.
    testing::internal::CaptureStdout();
    Bytes wire = packed(m);
    fvlsEventsMonitorMessage back{};
    EXPECT_EQ(unpack(wire, back), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(wire, (Bytes{0, 0, 0, 2, 0, 0, 0, 10}));
    EXPECT_EQ(printed,
              "PackEvmnMsg(): msg type 10 is  not coded yet.\n"
              "UnpackEvmnMsg(): msg type 10 is  not coded yet.\n");
}

TEST_F(EventTest, EveryKindRoundTripsAndEveryTruncationIsRefused) {
    // Kind 10 is absent because it has no coded body; the test above covers it.
    const uint32_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
    for (uint32_t kind : kinds) {
        SCOPED_TRACE(kind);
        fvlsEventsMonitorMessage m;
        std::memset(&m, 0, sizeof m);
        m.sequence = 40 + kind;
        m.kind = kind;
        // Fill the body with a pattern through the lock record's fields
        // where the kind shares them; texts stay short and terminated.
        m.body.lock.timestamp = 1234567;
        m.body.lock.word1 = 11;
        for (uint32_t i = 0; i < 6; ++i) m.body.lock.resource.ids[i] = 100 + i;
        Bytes wire = packed(m);
        fvlsEventsMonitorMessage back;
        // The filler makes a field that the unpacker leaves unset differ from the zeros in m, so
        // it can show up when the message is packed again.
        std::memset(&back, 0xEE, sizeof back);
        ASSERT_EQ(unpack(wire, back), 0);
        EXPECT_EQ(back.sequence, m.sequence);
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(packed(back), wire);
        // Tries each proper prefix, from empty to one byte short; a 12-byte deadlock message gives
        // cuts 0 to 11.
        for (size_t cut = 0; cut < wire.size(); ++cut) {
            fvlsEventsMonitorMessage partial{};
            EXPECT_EQ(unpack(Bytes(wire.begin(), wire.begin() + cut), partial), -1) << cut;
        }
    }
}

TEST_F(EventTest, DatagramTravelsOverLoopbackAndSilenceTimesOutQuietly) {
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // The bind used port 0, so the system chose a free port; this reads it back for the sender to
    // use.
    getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &length);

    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    fvlsEventsMonitorMessage m{};
    m.sequence = 1;
    m.kind = fvlsEvmnLspmStopped;
    m.body.lspmStopped.timestamp = 99;
    m.body.lspmStopped.word = 1;
    ASSERT_EQ(fnmSendEvmnMsg(sender, m, &address, sizeof address), 0);
    EXPECT_EQ(SendEvmnMsg(sender, &m, 0, &address, sizeof address), 0);  // sends nothing

    // From here the name hides the socket() function, so both descriptors are created earlier.
    fnmDizSocket socket(receiver);
    fvlsEventsMonitorMessage back{};
    ASSERT_EQ(fnmReceiveAnyEvmnMsg(socket, back, 1000), 0);
    EXPECT_EQ(back.kind, 13u);
    EXPECT_EQ(back.body.lspmStopped.timestamp, 99);
    EXPECT_EQ(back.body.lspmStopped.word, 1u);

    // The queue must be empty by now, which also confirms that the zero-count send above added no
    // datagram.
    EXPECT_EQ(fnmReceiveAnyEvmnMsg(socket, back, 50), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), ETIMEDOUT);
    // A timeout sets the last error code but must leave the recorder empty and the socket valid.
    EXPECT_TRUE(recorder->numbers().empty());
    EXPECT_TRUE(socket.isValid());
    close(sender);
    close(receiver);
}

}  // namespace
