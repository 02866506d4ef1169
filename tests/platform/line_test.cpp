// The caller-line backends against their real counterparts: socket pairs, a TCP client on
// loopback, ptys, pipes, and Debian's telnet client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "platform/host/fd_line.h"
#include "platform/host/line.h"
#include "platform/host/listen_line.h"
#include "platform/host/memory_line.h"
#include "platform/host/settings.h"
#include "platform/host/signals.h"
#include "platform/host/wait.h"

namespace {

using host::FdLine;
using host::Line;
using host::LineOptions;

// Runs the idle wait until cond holds or timeoutMs passed; never sleeps longer than the wait.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
    // The steady clock keeps the deadline right even if the wall clock is set while a test runs.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is looked at before the deadline, so one that already holds returns true
    // without waiting, and one that comes true during the last slice still counts.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The wait is cut into short slices because some conditions, such as a child's exit,
        // depend on things that need not wake the idle wait; they are simply looked at again on
        // the next round.
        host::WaitForInput(20 * 1000000LL);
    }
    return true;
}

// Takes everything the line holds now, not one line of text: it stops at the first Read that
// returns 0 and does not wait. Callers therefore pump until enough bytes are available, or add up
// the results of several calls.
std::string ReadLine(Line& line) {
    std::string s;
    uint8_t buf[512];
    size_t n;
    while ((n = line.Read(buf, sizeof buf)) > 0) s.append(reinterpret_cast<char*>(buf), n);
    return s;
}

// Reads what the peer end of a connection has, waiting up to timeoutMs for want bytes.
std::string PeerRead(int fd, size_t want, int timeoutMs = 5000) {
    // The result can be shorter than want, after end of file, an error or the deadline, and also
    // longer, because one read takes up to 4096 bytes. Comparing the whole string thus also
    // catches surplus bytes that came along in the same read.
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Each poll may last 50 ms, so a shorter timeoutMs is overrun by up to that much; a quiet
        // descriptor leads back to the deadline check.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        s.append(buf, size_t(r));
    }
    return s;
}

// A string literal with NULs in it, whole.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    // N counts the NUL the compiler appends, so N - 1 keeps the embedded ones and drops that last
    // one: a literal of FF FA 18 00 has N = 5 and gives 4 bytes.
    return std::string(s, N - 1);
}

// A short write counts as a failure. The ASSERT returns from this helper alone, which is why it is
// void; the calling test runs on with a failure recorded.
void PeerWrite(int fd, const std::string& s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
}

// Returns how many bytes the line took, which is less than s.size() when its queue is full. Taken
// means accepted by the line, not yet seen by the peer.
size_t WriteText(Line& line, const std::string& s) {
    return line.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// door goes by number into the setting string of the line under test, while peer stays with this
// struct, whose destructor closes peer and leaves door alone. A test that closes peer itself must
// set it to -1, or the destructor would close that number a second time, perhaps after it was
// reused.
struct SocketPair {
    int door = -1, peer = -1;
    SocketPair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) door = sv[0], peer = sv[1];
    }
    ~SocketPair() {
        if (peer >= 0) close(peer);
    }
    // options is appended as it stands and so brings its own comma: descriptor 5 with ",utf8"
    // gives "fd:5,utf8". A failed open is recorded as a test failure, but the null pointer is
    // still returned.
    std::unique_ptr<Line> Open(const std::string& options = "") {
        std::string error;
        auto line = host::OpenLine("fd:" + std::to_string(door) + options, error);
        EXPECT_TRUE(line) << error;
        return line;
    }
};

// ---------------------------------------------------------------------------------------------

TEST(LineOpen, RejectsBadSettings) {
    struct Case {
        const char* setting;
        const char* mentions;
    } cases[] = {
        {"modem", "unknown kind"},
        {"fd:", "descriptor number"},
        {"fd:x1", "descriptor number"},
        {"fd:0:x", "descriptor number"},
        {"fd:987", "not open"},
        {"listen:127.0.0.1", "needs a port"},
        {"listen:127.0.0.1:99999", "out of range"},
        {"listen:127.0.0.1:70000", "port 70000 is out of range"},
        {"listen:127.0.0.1:12345678", "out of range"},
        {"listen:127.0.0.1:http", "needs a port"},
        {"connect:127.0.0.1:70000", "out of range"},
        {"tty:/nonexistent/ttyS9", "No such file"},
        {"stdio,fast", "unknown option"},
        {"memory,utf8", "no options"},
        {"memory,charset=cp437", "no options"},
        {"stdio,charset=latin1", "unknown option"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::OpenLine(c.setting, error), nullptr) << c.setting;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.setting << ": " << error;
    }
}

// ---- memory ---------------------------------------------------------------------------------

TEST(MemoryLine, CarriesBothWaysAndFoldsEnter) {
    std::string error;
    auto opened = host::OpenLine("memory:t1", error);
    ASSERT_TRUE(opened);
    host::MemoryLine* m = host::FindMemoryLine("t1");
    // The lookup by name yields the very object that opened owns, so m is a borrowed pointer, good
    // while opened lives.
    ASSERT_EQ(m, opened.get());
    m->PushFromCaller("ab\r\ncd\r");
    // The first push ended in CR, so the NUL that starts this one is the second half of that Enter
    // and vanishes: folding has to remember the CR between pushes. The explicit length 4 is needed
    // because the string begins with NUL.
    m->PushFromCaller(std::string("\0ef\n", 4));
    EXPECT_EQ(ReadLine(*m), "ab\rcd\ref\r");
    WriteText(*m, "hello");
    EXPECT_EQ(m->PeekSent(), "");  // queued until a flush or a take
    EXPECT_EQ(m->TakeSent(), "hello");
    // Taking empties the record, so the same bytes are not handed out twice.
    EXPECT_EQ(m->TakeSent(), "");
}

TEST(MemoryLine, PeerThatStopsReadingFillsTheQueueWithoutLoss) {
    host::MemoryLine m;
    m.SetOutputLimit(10);
    m.SetPeerReading(false);
    // Thirteen bytes are offered against a limit of ten. The line takes the first ten and reports
    // that; "ABC" stays with the writer, who has to offer it again, as the last line of the test
    // does.
    EXPECT_EQ(WriteText(m, "0123456789ABC"), 10u);
    EXPECT_EQ(m.WriteRoom(), 0u);
    m.Flush();
    // While the peer is not reading, neither a flush nor a take moves anything out of the queue,
    // and the ten bytes are still there afterwards.
    EXPECT_EQ(m.TakeSent(), "");
    m.SetPeerReading(true);
    EXPECT_EQ(m.TakeSent(), "0123456789");
    EXPECT_EQ(WriteText(m, "ABC"), 3u);
}

TEST(MemoryLine, CarrierDropDiscardsOutputAndModemControlIsLogged) {
    host::MemoryLine m;
    m.SetModemControl(true, true);
    m.SetModemControl(true, true);
    m.SetModemControl(false, true);
    // Three calls leave two entries: the second call repeats the state of the first and is not
    // logged.
    ASSERT_EQ(m.ModemControlLog().size(), 2u);
    EXPECT_FALSE(m.Dtr());
    EXPECT_TRUE(m.Rts());
    // These bytes are still queued when the carrier drops, so they go the same way as those
    // written afterwards.
    WriteText(m, "lost");
    m.DropCarrier();
    EXPECT_FALSE(m.Carrier());
    EXPECT_EQ(WriteText(m, "more"), 4u);  // taken and discarded
    EXPECT_EQ(m.TakeSent(), "");
    m.SetCarrier(true);
    EXPECT_TRUE(m.Carrier());
}

TEST(MemoryLine, WaitWakesOnceForEachPush) {
    host::MemoryLine m;
    host::WaitForInput(0);  // whatever was pending from earlier tests
    // Shows that nothing is pending any more; without this, the wake checked below could stem from
    // something older than the push.
    EXPECT_FALSE(host::WaitForInput(0));
    m.PushFromCaller("x");
    // The wake is an edge: the door may leave the byte unread (a full UART FIFO) without the
    // idle wait spinning on it.
    EXPECT_TRUE(host::WaitForInput(-1));
    EXPECT_FALSE(host::WaitForInput(0));
    EXPECT_EQ(m.Available(), 1u);
    // Losing the carrier is a wake of its own, so a door asleep in the idle wait learns of the
    // hang-up without new input.
    m.DropCarrier();
    EXPECT_TRUE(host::WaitForInput(0));
}

// ---- socket pair through fd:N ----------------------------------------------------------------

TEST(FdLine, SocketCarriesBothWaysAndBatchesOutput) {
    SocketPair sp;
    auto line = sp.Open();
    ASSERT_TRUE(line);
    PeerWrite(sp.peer, "hi\r\n");
    // Four bytes went in, but CR LF folds to one CR, so three is the most that can arrive; waiting
    // for four would run into the time-out.
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 3; }));
    EXPECT_EQ(ReadLine(*line), "hi\r");

    for (char c : std::string("one byte at a time")) {
        uint8_t b = uint8_t(c);
        ASSERT_EQ(line->Write(&b, 1), 1u);
        line->Flush();  // an interrupt point: not yet a system call per byte
    }
    EXPECT_GT(line->Pending(), 0u);
    host::WaitForInput(0);  // the idle wait sends everything before it sleeps
    EXPECT_EQ(line->Pending(), 0u);
    EXPECT_EQ(PeerRead(sp.peer, 18), "one byte at a time");
}

TEST(FdLine, EofDropsCarrierAfterTheLastBytes) {
    // The bytes are written before the close, so the line meets data first and end of file after
    // it. Carrier may drop while "bye" is unread, yet those bytes must remain readable.
    SocketPair sp;
    auto line = sp.Open();
    PeerWrite(sp.peer, "bye");
    close(sp.peer);
    sp.peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
    EXPECT_EQ(ReadLine(*line), "bye");
    // With the carrier gone, a write reports all five bytes as taken and queues none. A door that
    // keeps printing to a lost caller therefore does not get stuck on a full queue.
    EXPECT_EQ(WriteText(*line, "after"), 5u);
    EXPECT_EQ(line->Pending(), 0u);
}

TEST(FdLine, WriteToAClosedPeerDropsCarrier) {
    SocketPair sp;
    auto line = sp.Open();
    close(sp.peer);
    sp.peer = -1;
    host::InstallSignalHandlers();  // SIGPIPE ignored: the write fails with EPIPE instead
    // This may do no more than queue the text; the idle wait below is what pushes it at the closed
    // socket.
    WriteText(*line, "anyone?");
    host::WaitForInput(0);
    EXPECT_FALSE(line->Carrier());
}

TEST(FdLine, PeerThatStopsReadingLosesNoOutput) {
    SocketPair sp;
    int small = 4096;
    setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto line = sp.Open();
    // Fill until the line refuses: the kernel buffers and then the line's queue are full.
    std::string sent;
    // The counter runs on from chunk to chunk. As 1000 is not a multiple of 26, each chunk starts
    // at another letter, and a lost or swapped piece shows up as a break in the alphabet.
    uint32_t counter = 0;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        std::string chunk;
        for (int i = 0; i < 1000; ++i) chunk += char('a' + (counter++ % 26));
        size_t took = WriteText(*line, chunk);
        // Just the accepted part counts as sent. The counter has already passed the refused rest,
        // but the loop ends at the first short write, so sent stays one unbroken sequence.
        sent += chunk.substr(0, took);
        line->Flush();
        if (took < chunk.size()) break;
    }
    EXPECT_EQ(line->WriteRoom(), 0u);
    EXPECT_LE(line->Pending(), FdLine::OutputLimit);
    // A full queue means a slow caller, not a hang-up.
    EXPECT_TRUE(line->Carrier());
    // The peer reads again: every byte arrives, in order.
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        // Two steps take turns: the wait moves bytes from the line's queue into the kernel, then
        // the peer's read makes room there for more.
        host::WaitForInput(10 * 1000000LL);
        got += PeerRead(sp.peer, 1, 10);
    }
    EXPECT_EQ(got.size(), sent.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(got == sent);
}

// Telnet and UTF-8 make one door byte several on the wire. A write with room takes everything;
// at the queue's limit a byte is taken only when all it becomes fits, so the queue never ends in
// half a character, and a shorter byte after a refused one still goes in.
TEST(FdLine, EncodedWritesFillTheQueueWithWholeBytesOnly) {
    struct Case {
        const char* options;
        uint8_t byte;
        std::string wire;  // what the byte becomes
    } cases[] = {
        {",utf8", 0xC9, "\xe2\x95\x94"},
        {",telnet,charset=cp437", 0xFF, "\xff\xff"},
        {",telnet,utf8", 0xFF, "\xc2\xa0"},
        {",telnet,utf8", 0xC9, "\xe2\x95\x94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SocketPair sp;
        auto line = sp.Open(c.options);
        ASSERT_TRUE(line);
        ASSERT_EQ(line->Pending(), 0u);
        // The telnet negotiation went out at the opening, before any of this.
        pollfd drain{sp.peer, POLLIN, 0};
        char junk[256];
        while (poll(&drain, 1, 0) > 0 && read(sp.peer, junk, sizeof junk) > 0) {}

        const size_t size = c.wire.size();
        EXPECT_EQ(WriteText(*line, "x"), 1u);
        const std::string some(10000, char(c.byte)), many(40000, char(c.byte));
        EXPECT_EQ(WriteText(*line, some), some.size());
        const size_t room = FdLine::OutputLimit - line->Pending();
        const size_t took = WriteText(*line, many);
        EXPECT_EQ(took, room / size);
        EXPECT_EQ(line->Pending(), FdLine::OutputLimit - room % size);
        EXPECT_EQ(line->WriteRoom(), 0u);
        EXPECT_EQ(WriteText(*line, std::string(1, char(c.byte))), 0u);
        const size_t shortOnes = room % size;
        EXPECT_EQ(WriteText(*line, std::string(shortOnes + 1, 'y')), shortOnes);

        std::string want = "x";
        for (size_t i = 0; i < some.size() + took; ++i) want += c.wire;
        want += std::string(shortOnes, 'y');
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
            line->Flush();
            host::WaitForInput(10 * 1000000LL);
            got += PeerRead(sp.peer, 1, 10);
        }
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(FdLine, InputFloodIsBoundedAndComplete) {
    SocketPair sp;
    auto line = sp.Open();
    std::string flood;
    // The values run from 0x20 to 0x20 + 89 = 0x79, so the flood holds no CR, LF or NUL that Enter
    // folding could change, and input and output can be compared byte for byte.
    for (int i = 0; i < 300000; ++i) flood += char(0x20 + i % 90);
    // The peer's end blocks when the kernel buffer is full, and it is this test's own loop that
    // gets it emptied. Writing from the same thread could therefore stall for good.
    std::thread writer([&] {
        size_t off = 0;
        while (off < flood.size()) {
            ssize_t w = write(sp.peer, flood.data() + off, flood.size() - off);
            if (w <= 0) break;
            off += size_t(w);
        }
    });
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < flood.size() && std::chrono::steady_clock::now() < end) {
        host::WaitForInput(10 * 1000000LL);
        // Checked after the wait and before the read, when the line holds the most. What does not
        // fit has to stay in the kernel, which in turn holds up the writer.
        EXPECT_LE(line->Available(), FdLine::InputLimit);
        // The door reads slowly: a little at a time.
        uint8_t buf[700];
        size_t n = line->Read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), n);
    }
    writer.join();
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
}

TEST(FdLine, EnterFoldsToOneCrAcrossReads) {
    // In "\r\r\n" the second CR is an Enter of its own and the LF belongs to it, giving two. In
    // "\r\n\n" the first LF belongs to the CR and the second stands alone, again two. A NUL is
    // dropped after a CR but kept elsewhere, as in the last case.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\rb", "a\rb"},
        {"a\r\nb", "a\rb"},
        {std::string("a\r\0b", 4), "a\rb"},
        {"a\nb", "a\rb"},
        {"\r\r\n", "\r\r"},
        {"\n\n", "\r\r"},
        {"\r\n\n", "\r\r"},
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const Case& c : cases) {
        SocketPair sp;
        auto line = sp.Open();
        // One byte a read, so the CR and what follows it always come apart.
        std::string got;
        for (char ch : c.in) {
            PeerWrite(sp.peer, std::string(1, ch));
            ASSERT_TRUE(PumpUntil([&] {
                // The condition runs many times, so what each pass reads is added up, not
                // assigned.
                got += ReadLine(*line);
                // Looks at the door's own descriptor: an empty kernel buffer is the sign that the
                // line took the byte. Available() could not tell, because a LF or NUL folded into
                // the CR before it never turns up there.
                pollfd p{sp.door, POLLIN, 0};
                return poll(&p, 1, 0) == 0;  // the line has taken the byte
            }));
        }
        got += ReadLine(*line);
        EXPECT_EQ(got, c.out) << "input bytes: " << c.in.size();
    }
}

TEST(FdLine, Utf8OptionTranslatesBothWays) {
    SocketPair sp;
    auto line = sp.Open(",utf8");
    const uint8_t box[] = {0xC9, 0xCD, 0xBB, 0x1B, '[', 'm', 0x82};
    // The count is in the door's bytes, not in those sent: 7 CP437 bytes become 14 in UTF-8, three
    // for each of the three box characters, one each for ESC, '[' and 'm', and two for the é.
    ASSERT_EQ(line->Write(box, sizeof box), sizeof box);
    host::WaitForInput(0);
    std::string want = "\u2554\u2550\u2557\x1b[m\u00e9";
    EXPECT_EQ(PeerRead(sp.peer, want.size()), want);
    // "é", a split "ü", a character CP437 lacks, and DEL (a backspace key)
    PeerWrite(sp.peer, "\u00e9\xc3");
    // The é is complete, but the 0xC3 after it is merely the first half of the ü (C3 BC). It must
    // be held back until the next write brings the other half.
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 1; }));
    PeerWrite(sp.peer, "\xbc\u20ac\x7f");
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 4; }));
    // é is 0x82 and ü 0x81 in CP437, the euro sign has no place there and becomes '?', and DEL
    // passes unchanged: four characters from eight UTF-8 bytes.
    EXPECT_EQ(ReadLine(*line), "\x82\x81?\x7f");
}

TEST(FdLine, TelnetOptionNegotiatesStripsAndEscapes) {
    SocketPair sp;
    auto line = sp.Open(",telnet");
    // Opening the line with the option sends five commands of three bytes each, before the caller
    // has sent anything: the offer to echo, then suppress-go-ahead and binary, each for both
    // directions.
    std::string hello = PeerRead(sp.peer, 15);
    EXPECT_EQ(hello, Bytes("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"));
    // Agree to everything, then a window-size subnegotiation we never asked for, split.
    // clang-format off
    PeerWrite(sp.peer, Bytes("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00" "a\xff\xfa\x1f\x00"));
    // Continues the subnegotiation cut off in the write before, so the parser must keep its state
    // between reads. Of the rest, FF FF is one data byte 0xFF, and the command after 'c' asks for
    // the terminal type; neither may reach the door as it stands.
    PeerWrite(sp.peer, Bytes("\x50\x00\x18\xff\xf0" "b\xff\xff" "c\xff\xfd\x18"));
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 4; }));
    EXPECT_EQ(ReadLine(*line), "ab\xff" "c");
    // clang-format on
    // Only the refusal of the terminal-type request comes back.
    host::WaitForInput(0);
    // An answer to one of the agreements would have been sent earlier and stand in front of these
    // three bytes, so this also shows that agreements are not acknowledged again.
    EXPECT_EQ(PeerRead(sp.peer, 3), "\xff\xfc\x18");
    const uint8_t out[] = {'x', 0xFF, 'y'};
    line->Write(out, 3);
    host::WaitForInput(0);
    // Three bytes become four, because telnet doubles a data byte 0xFF to tell it from the start
    // of a command.
    EXPECT_EQ(PeerRead(sp.peer, 4), "x\xff\xffy");
}

TEST(FdLine, SighupDropsCarrierOfEveryLineAtOnce) {
    SocketPair a, b;
    auto la = a.Open();
    host::MemoryLine mem;
    auto lb = b.Open(",telnet");
    ASSERT_TRUE(la->Carrier() && lb->Carrier() && mem.Carrier());
    // raise() returns after the handler has run in this thread, so the checks below need no
    // pumping. The default action of SIGHUP would end the program, so the handler must be in place
    // by now.
    raise(SIGHUP);
    EXPECT_TRUE(host::TermHaltPending());  // the BBS kills us in five seconds: end before that
    host::DisarmTermHalt();                // (this test program goes on)
    // No wait, no read: the very next look sees the hang-up.
    EXPECT_FALSE(la->Carrier());
    EXPECT_FALSE(lb->Carrier());
    EXPECT_FALSE(mem.Carrier());
    EXPECT_TRUE(host::WaitForInput(0));  // the signal wakes the idle wait
    // A line opened afterwards is a new connection.
    SocketPair c;
    EXPECT_TRUE(c.Open()->Carrier());
}

// ---- pipes (as stdio gets them) ---------------------------------------------------------------

TEST(FdLine, PipePairCarriesAndHangsUp) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string error;
    // Two descriptors in the setting mean read from the first and write to the second. The test
    // keeps the opposite ends, in[1] and out[0].
    auto opened =
        host::OpenLine("fd:" + std::to_string(in[0]) + ":" + std::to_string(out[1]), error);
    ASSERT_TRUE(opened) << error;
    Line& line = *opened;
    PeerWrite(in[1], "k\n");
    ASSERT_TRUE(PumpUntil([&] { return line.Available() >= 2; }));
    EXPECT_EQ(ReadLine(line), "k\r");
    WriteText(line, "shown");
    host::WaitForInput(0);
    EXPECT_EQ(PeerRead(out[0], 5), "shown");
    // Closing the caller's writing end alone must count as a hang-up. out[0] is still open at this
    // point, so the output side cannot be what drops the carrier.
    close(in[1]);
    ASSERT_TRUE(PumpUntil([&] { return !line.Carrier(); }));
    close(out[0]);
}

// The caller on stdin/stdout as BBS software gives it: a pty in cooked mode.
[[noreturn]] void StdioChild() {
    // Runs in the forked child with the pty as stdin and stdout. Each failing step has its own
    // exit code from 20 to 24, which the parent prints as part of the child status. _exit keeps
    // the child from running the test program's exit handlers and flushing its copied buffers.
    termios before;
    if (tcgetattr(STDIN_FILENO, &before) != 0) _exit(20);
    int flagsBefore = fcntl(STDIN_FILENO, F_GETFL);
    {
        std::string error;
        auto line = host::OpenLine("stdio", error);
        if (!line) _exit(21);
        termios raw;
        tcgetattr(STDIN_FILENO, &raw);
        // The line must have switched off line editing and echo by the time OpenLine returns; the
        // parent starts typing as soon as it sees READY.
        if (raw.c_lflag & (ICANON | ECHO)) _exit(22);
        WriteText(*line, "READY\n");
        std::string got;
        // The number of rounds is bounded, so a child whose parent never types still ends.
        for (int i = 0; i < 500 && got.find('\r') == std::string::npos; ++i) {
            host::WaitForInput(20 * 1000000LL);
            got += ReadLine(*line);
        }
        WriteText(*line, "got:" + got + "\n");
    }  // closing the line sends what is queued and gives the terminal back
    termios after;
    tcgetattr(STDIN_FILENO, &after);
    if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag ||
        after.c_oflag != before.c_oflag)
        _exit(23);
    // File status flags such as O_NONBLOCK belong to the open file, not to the descriptor number,
    // so one left behind would affect whoever shares this terminal.
    if (fcntl(STDIN_FILENO, F_GETFL) != flagsBefore) _exit(24);
    _exit(0);
}

TEST(StdioLine, TtyGoesRawForTheCallerAndComesBack) {
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) StdioChild();
    // Waiting for READY makes sure the terminal is raw before anything is typed. Bytes typed
    // earlier would be echoed by the cooked terminal and turn up in the next comparison.
    std::string seen = PeerRead(master, 6);
    EXPECT_EQ(seen, "READY\n");  // no output processing: LF stays LF
    PeerWrite(master, "hey\r\n");
    seen = PeerRead(master, 9);
    EXPECT_EQ(seen, "got:hey\r\n");  // no echo, Enter folded to one CR
    int status = 0;
    // Collects the child and its exit code; the flags it compares can be judged just there, after
    // the line is closed.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    close(master);
}

// ---- TCP --------------------------------------------------------------------------------------

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP socket the BBS hands over (fd:N, or stdio under inetd) sends echoes without Nagle's
// delay while the door has it, and goes back to the BBS as it was; one the BBS had set so
// already is left so.
TEST(FdLine, HandedTcpSocketEchoesWithoutDelayAndGoesBackAsItWas) {
    host::Listener l;
    std::string error;
    ASSERT_TRUE(l.Open("127.0.0.1", 0, error)) << error;
    for (int before : {0, 1}) {
        int peer = ConnectTo(l.Port());
        ASSERT_GE(peer, 0);
        int door = accept(l.Fd(), nullptr, nullptr);
        ASSERT_GE(door, 0);
        setsockopt(door, IPPROTO_TCP, TCP_NODELAY, &before, sizeof before);
        int bbs = dup(door);  // the BBS's own copy, which outlives the door's line
        auto noDelay = [&] {
            int v = -1;
            socklen_t len = sizeof v;
            getsockopt(bbs, IPPROTO_TCP, TCP_NODELAY, &v, &len);
            return v != 0;
        };
        {
            auto line = host::OpenLine("fd:" + std::to_string(door) + ",charset=cp437", error);
            ASSERT_TRUE(line) << error;
            EXPECT_TRUE(noDelay()) << "Nagle off while the line is open (was " << before << ")";
        }
        EXPECT_EQ(noDelay(), before != 0) << "the BBS's socket as it handed it over";
        close(bbs);
        close(peer);
    }
}

TEST(Listener, OneTcpCallerOnLoopbackWithTelnet) {
    host::Listener l;
    std::string error;
    // Port 0 lets the kernel choose a free port, which l.Port() then reports, so runs do not
    // collide. The empty address has to mean loopback, as checked below.
    ASSERT_TRUE(l.Open("", 0, error)) << error;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(l.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);  // never all interfaces unless asked

    int client = ConnectTo(l.Port());
    ASSERT_GE(client, 0);
    auto line = l.Accept(LineOptions{.telnet = true}, 5000, error);
    ASSERT_TRUE(line) << error;
    // The client's own port differs from run to run, so the check stops at the colon.
    EXPECT_NE(line->Describe().find("tcp 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(PeerRead(client, 15).size(), 15u);  // the negotiation
    // The client has not answered the negotiation. Its typing must get through all the same.
    PeerWrite(client, "go\r\n");
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 3; }));
    EXPECT_EQ(ReadLine(*line), "go\r");
    close(client);
    EXPECT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
}

TEST(Listener, ResetByPeerDropsCarrier) {
    host::Listener l;
    std::string error;
    ASSERT_TRUE(l.Open("127.0.0.1", 0, error));
    int client = ConnectTo(l.Port());
    auto line = l.Accept(LineOptions{}, 5000, error);
    ASSERT_TRUE(line);
    // With lingering on and a time of zero, the line meets a reset connection instead of an
    // orderly end of file, and that has to count as a hang-up too.
    linger lg{1, 0};  // close with RST
    setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(client);
    EXPECT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
}

TEST(Listener, WaitForCallerEndsOnSigterm) {
    host::Listener l;
    std::string error;
    ASSERT_TRUE(l.Open("127.0.0.1", 0, error));
    // The handlers are in place before the first signal can come: Accept installs them too, but
    // only once it runs, and a SIGTERM before that takes its default action and kills the test.
    host::InstallSignalHandlers();
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // Until the waiting side is seen to have given up; repeated signals are harmless.
        while (!done) {
            kill(getpid(), SIGTERM);
            poll(nullptr, 0, 20);
        }
    });
    auto line = l.Accept(LineOptions{}, 10000, error);
    done = true;
    killer.join();
    host::DisarmTermHalt();
    EXPECT_EQ(line, nullptr);
    EXPECT_NE(error.find("signal"), std::string::npos) << error;
}

// ---- pty and tty ------------------------------------------------------------------------------

TEST(PtyLine, SysopAttachesTypesAndLeaves) {
    std::string error;
    auto line = host::PtyLine::Create(LineOptions{}, error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->WaitForPeer(0, error));  // nobody yet
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, whose hang-up
    // could send the test program a SIGHUP.
    int slave = open(line->SlaveName().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(line->WaitForPeer(5000, error)) << error;
    EXPECT_TRUE(line->Carrier());
    PeerWrite(slave, "abc\n");
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 4; }));
    EXPECT_EQ(ReadLine(*line), "abc\r");
    const uint8_t raw[] = {'\n', 0xB0, 0x1B, 0x00};  // raw: no CR added, 8 bits, controls
    line->Write(raw, sizeof raw);
    host::WaitForInput(0);
    EXPECT_EQ(PeerRead(slave, 4), std::string("\n\xb0\x1b\x00", 4));
    // This is the last open descriptor of the slave side, so closing it hangs up the master that
    // the line holds.
    close(slave);
    EXPECT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
}

TEST(TtyLine, RawModeRestoredAndHangUpSeen) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // ttyname returns a buffer that the next call may overwrite, so the path is copied at once.
    std::string path = ttyname(slave);
    termios before;
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::string error;
    auto line = host::OpenLine("tty:" + path, error);
    ASSERT_TRUE(line) << error;
    termios during;
    // Terminal modes belong to the device, not to a descriptor, so the test's own slave descriptor
    // shows what the line changed through its separate open.
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & ICRNL);
    EXPECT_TRUE(line->Carrier());  // a pty has no modem lines: carrier is the connection
    // Lowering both modem signals must not be taken for a hang-up on a device that has no carrier
    // signal.
    line->SetModemControl(false, false);
    EXPECT_TRUE(line->Carrier());
    PeerWrite(master, std::string("\x03z\r", 3));  // Ctrl-C is a byte, not a signal
    ASSERT_TRUE(PumpUntil([&] { return line->Available() >= 3; }));
    EXPECT_EQ(ReadLine(*line), "\x03z\r");
    line.reset();
    termios after;
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);

    // Opened a second time because the first line had to be closed to check the restored modes,
    // while the hang-up needs an open one.
    line = host::OpenLine("tty:" + path, error);
    ASSERT_TRUE(line);
    close(master);
    EXPECT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
    close(slave);
}

// ---- Debian's telnet client -------------------------------------------------------------------

TEST(Listener, RealTelnetClientTypesALine) {
    if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "/usr/bin/telnet is not installed";
    host::Listener l;
    std::string error;
    ASSERT_TRUE(l.Open("127.0.0.1", 0, error));
    int ptyMaster;
    // The real client gets a terminal of its own, and the test plays its user through ptyMaster.
    // If the program cannot be started, the child leaves with 127 and Accept runs into its
    // time-out.
    pid_t pid = forkpty(&ptyMaster, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string port = std::to_string(l.Port());
        execl("/usr/bin/telnet", "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Without this, drain would block in read as soon as the client had nothing more to show.
    fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
    auto line = l.Accept(LineOptions{.telnet = true}, 10000, error);
    ASSERT_TRUE(line) << error;

    std::string screen;
    // Called in every wait below: it collects the screen and also keeps the pty from filling up,
    // which would block the client in the middle of its output.
    auto drain = [&] {
        char buf[1024];
        ssize_t r;
        while ((r = read(ptyMaster, buf, sizeof buf)) > 0) screen.append(buf, size_t(r));
    };
    // This variable hides the namespace of the same name, yet host::telnet below still compiles,
    // because lookup of a name before :: passes over variables.
    auto host = static_cast<FdLine*>(line.get());
    // The client agrees to character mode: it suppresses go-ahead and lets us echo.
    ASSERT_TRUE(PumpUntil(
        [&] {
            line->Available();
            drain();
            return host->Telnet().Us(host::telnet::OptEcho) &&
                   host->Telnet().Him(host::telnet::OptSuppressGoAhead);
        },
        10000));
    // Typed after the client has agreed to character mode; before that it might still edit and
    // echo the line locally.
    PeerWrite(ptyMaster, "hello\r");
    std::string got;
    ASSERT_TRUE(PumpUntil(
        [&] {
            drain();
            got += ReadLine(*line);
            return got.find('\r') != std::string::npos;
        },
        10000))
        << got;
    EXPECT_EQ(got, "hello\r");
    WriteText(*line, "Welcome \xff\r\n");
    ASSERT_TRUE(PumpUntil(
        [&] {
            drain();
            return screen.find("Welcome") != std::string::npos;
        },
        10000))
        << screen;
    line.reset();  // the door hangs up: the client sees the connection close and exits
    int status = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            drain();
            // WNOHANG lets drain go on while the client shuts down. A blocking wait could hang if
            // the client were still printing to a full pty.
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        10000));
    close(ptyMaster);
}

// ---- the caller's character set ----

// A terminal at the far end of a socket: what it shows decides what it answers. run() gets each
// chunk the door sent and returns the bytes to send back.
class StandIn {
public:
    // fd is borrowed: the tests close it after Stop. The thread is started in the constructor's
    // body, when all members exist, including those declared after thread_. run is called on that
    // thread, not on the test's.
    StandIn(int fd, std::function<std::string(const std::string&)> run)
        : fd_(fd), run_(std::move(run)) {
        thread_ = std::thread([this] {
            for (;;) {
                bool stopping = stop_;  // once stopping, only what is there already is read
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, stopping ? 0 : 20) <= 0) {
                    if (stopping) return;
                    continue;
                }
                char buf[4096];
                ssize_t r = read(fd_, buf, sizeof buf);
                if (r <= 0) return;
                std::string chunk(buf, size_t(r));
                seen_ += chunk;
                std::string answer = run_(chunk);
                if (!answer.empty() && write(fd_, answer.data(), answer.size()) < 0) return;
            }
        });
    }
    // Covers a test that leaves early through an ASSERT; destroying a thread that is still
    // joinable would end the program.
    ~StandIn() { Stop(); }
    // Everything the door sent, once the stand-in stopped.
    const std::string& Stop() {
        // May be called twice, as by a test and then the destructor: the second call finds nothing
        // to join. The reference returned lives as long as this object.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    int fd_;
    std::function<std::string(const std::string&)> run_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Needs no lock: the thread alone writes it, and Stop hands it out after the join.
    std::string seen_;
};

// A UTF-8 terminal: libvterm, which answers the cursor position report itself.
struct VtermUtf8 {
    struct Screen {
        // The terminal has 25 rows and 80 columns, and Screen frees it in its destructor.
        VTerm* vt = vterm_new(25, 80);
        std::string out;
        Screen() {
            vterm_set_utf8(vt, 1);
            vterm_screen_reset(vterm_obtain_screen(vt), 1);
            vterm_output_set_callback(
                vt,
                [](const char* s, size_t n, void* self) {
                    static_cast<Screen*>(self)->out.append(s, n);
                },
                this);
        }
        ~Screen() { vterm_free(vt); }
    };
    // Shared because std::function copies its target: all copies must drive one terminal. It also
    // keeps Screen at a fixed address, which the callback holds as its self pointer.
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::string operator()(const std::string& chunk) {
        vterm_input_write(screen->vt, chunk.data(), chunk.size());
        // Hands the pending answer over and leaves out empty, so a report is not sent again with
        // the next chunk.
        return std::exchange(screen->out, {});
    }
};

// A CP437 terminal: every byte after a CR is a column; it answers ESC[6n with where it is, and
// the typing it had before (typedAhead) goes first.
struct BytesTerminal {
    std::string typedAhead;
    // Columns count from 1. After CR, 0xC3 and 0xA9 this terminal stands in column 3, where a
    // UTF-8 terminal, showing one é, stands in column 2; that difference is what the probe
    // measures.
    int column = 1;
    std::string operator()(const std::string& chunk) {
        std::string answer;
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (chunk.compare(i, 4, "\x1b[6n") == 0) {
                answer += std::exchange(typedAhead, {}) + "\x1b[1;" + std::to_string(column) + "R";
                // Skips the rest of the four-byte query; the loop's own ++i takes the fourth, so
                // its '[', '6' and 'n' are not counted as columns.
                i += 3;
            } else if (chunk[i] == '\r') {
                column = 1;
            } else if (uint8_t(chunk[i]) >= 0x20) {
                // The cast in the condition matters where char is signed: 0xC3 would be negative
                // there and be taken for a control byte. Other control bytes leave the column
                // alone.
                ++column;
            }
        }
        return answer;
    }
};

TEST(CharsetProbe, CursorColumnTellsUtf8FromBytes) {
    // A terminal that does not answer is taken for one without UTF-8. In the typing-ahead case
    // "hi" arrives in front of the report and must stay readable for the door, while the report
    // itself is removed.
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> terminal;
        bool utf8;
        std::string kept;  // what the caller typed meanwhile
    } cases[] = {
        {"UTF-8 terminal", VtermUtf8{}, true, ""},
        {"CP437 terminal", BytesTerminal{}, false, ""},
        {"CP437 terminal typing ahead", BytesTerminal{"hi"}, false, "hi"},
        {"silence", [](const std::string&) { return std::string(); }, false, ""},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        FdLine line(sv[0], sv[0], LineOptions{.probeCharset = true}, "probe");
        StandIn term(sv[1], c.terminal);
        auto start = std::chrono::steady_clock::now();
        std::string how = line.ProbeCharset(200, 500);
        auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        EXPECT_EQ(line.Utf8(), c.utf8) << c.what << ": " << how;
        EXPECT_EQ(ReadLine(line), c.kept) << c.what;
        // Matters most for the silent terminal, where nothing but the probe's own time limits ends
        // the wait.
        EXPECT_LT(tookMs, 3000) << c.what;
        std::string sent = term.Stop();
        // rfind with position 0 can match at the very start alone, so this reads as "sent begins
        // with the probe".
        EXPECT_EQ(sent.rfind("\r\xc3\xa9\x1b[6n", 0), 0u) << c.what;
        EXPECT_NE(sent.find("\r      \r"), std::string::npos)
            << c.what << ": the probe is not erased";
        close(sv[1]);
    }
}

// A telnet client that names its terminal type answers before any cursor probe is needed.
TEST(CharsetProbe, TelnetTerminalTypeAnswersFirst) {
    // The server's two telnet messages the client waits for: the request to use the terminal-type
    // option, and the later subnegotiation asking for the name.
    const std::string doTtype = "\xff\xfd\x18", send = Bytes("\xff\xfa\x18\x01\xff\xf0");
    struct Case {
        const char* type;
        bool utf8;
    } cases[] = {{"xterm-256color", true}, {"ANSI-BBS", false}};
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        FdLine line(sv[0], sv[0], LineOptions{.telnet = true, .probeCharset = true}, "probe");
        // Two separate checks, not an either-or, because one chunk may hold both messages. The
        // lambda borrows c and the two strings, which outlive the client.
        StandIn client(sv[1], [&](const std::string& chunk) {
            std::string answer;
            if (chunk.find(doTtype) != std::string::npos)
                answer += "\xff\xfb\x18\xff\xfe\x2a";  // WILL TTYPE, DONT CHARSET
            if (chunk.find(send) != std::string::npos)
                answer += Bytes("\xff\xfa\x18\x00") + c.type + "\xff\xf0";
            return answer;
        });
        // The line is built directly here, so the test starts the negotiation itself, before the
        // probe that relies on its outcome.
        line.StartTelnet();
        std::string how = line.ProbeCharset(2000, 2000);
        EXPECT_EQ(line.Utf8(), c.utf8) << c.type << ": " << how;
        // The query must be absent from everything sent, for the name that means UTF-8 as well as
        // for the one that does not.
        EXPECT_EQ(client.Stop().find("\x1b[6n"), std::string::npos) << c.type;
        close(sv[1]);
    }
}

TEST(CharsetProbe, CursorReportsFoundAmongTyping) {
    // A complete report is cut out and its column returned, with the typing on both sides joined
    // up. A report lacking its row, its column or its final R gives -1 and leaves the bytes as
    // they were; so does plain text, and an arrow key in front of a report survives.
    struct Case {
        std::string in;
        int column;
        std::string left;
    } cases[] = {
        {"\x1b[12;3R", 3, ""},
        {"ab\x1b[1;2Rcd", 2, "abcd"},
        {"\x1b[A\x1b[5;40R", 40, "\x1b[A"},
        {"\x1b[1;R", -1, "\x1b[1;R"},
        {"\x1b[;2R", -1, "\x1b[;2R"},
        {"\x1b[1;2", -1, "\x1b[1;2"},
        {"plain", -1, "plain"},
    };
    for (const Case& c : cases) {
        // A copy, because TakeCursorReport changes the string it is given.
        std::string bytes = c.in;
        EXPECT_EQ(host::TakeCursorReport(bytes), c.column) << c.in;
        EXPECT_EQ(bytes, c.left) << c.in;
    }
}

// ---- connecting out ----

TEST(ConnectLine, ReachesTheBbsSocketServerOrSaysWhyNot) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    std::string error;
    auto line = host::OpenLine("connect:127.0.0.1:" + port + ",charset=cp437", error);
    ASSERT_TRUE(line) << error;
    int bbs = accept(server, nullptr, nullptr);
    ASSERT_GE(bbs, 0);
    EXPECT_EQ(line->Describe(), "tcp 127.0.0.1:" + port);
    WriteText(*line, "hello");
    line->Flush();
    ASSERT_TRUE(PumpUntil([&] { return line->Pending() == 0; }));
    EXPECT_EQ(PeerRead(bbs, 5), "hello");  // raw: no telnet negotiation first
    PeerWrite(bbs, "k");
    ASSERT_TRUE(PumpUntil([&] { return line->Available() > 0; }));
    EXPECT_EQ(ReadLine(*line), "k");
    close(bbs);
    EXPECT_TRUE(PumpUntil([&] { return !line->Carrier(); }));
    line.reset();
    close(server);  // nobody listens there now

    struct Bad {
        std::string setting;
        const char* says;
    } bad[] = {
        {"connect:127.0.0.1:" + port, "connection refused"},
        {"connect:127.0.0.1:0", "out of range"},
        {"connect:127.0.0.1", "needs a port"},
        {"connect:no.such.host.invalid:23", "cannot reach"},
    };
    for (const Bad& b : bad) {
        error.clear();
        EXPECT_EQ(host::OpenLine(b.setting, error), nullptr) << b.setting;
        std::string lower = error;
        for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
        EXPECT_NE(lower.find(b.says), std::string::npos) << b.setting << ": " << error;
    }
}

// ---- a peer that does not read ----------------------------------------------------------------

// write() calls this thread made so far, as the kernel counts them.
long WriteCalls() {
    FILE* f = fopen("/proc/thread-self/io", "r");
    if (!f) return -1;
    char key[64];
    long value = -1, found = -1;
    while (fscanf(f, "%63s %ld", key, &value) == 2)
        if (strcmp(key, "syscw:") == 0) found = value;
    fclose(f);
    return found;
}

// Once the peer's side is full, output waits for poll() to say there is room: the interrupt
// points and the idle wait's passes in between make no system call for it.
TEST(FdLine, FullPeerIsNotAskedAgainUntilItHasRoom) {
    SocketPair sp;
    int small = 4096;
    setsockopt(sp.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(sp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto line = sp.Open(",charset=cp437");
    std::string chunk(1000, 'x');
    for (int rounds = 0; rounds < 1000 && WriteText(*line, chunk) == chunk.size(); ++rounds)
        line->Flush();
    ASSERT_EQ(line->WriteRoom(), 0u);
    auto* polled = dynamic_cast<host::PolledLine*>(line.get());
    ASSERT_NE(polled, nullptr);
    polled->FlushNow();  // the write that finds the peer full

    const long before = WriteCalls();
    ASSERT_GE(before, 0) << "no /proc/thread-self/io";
    for (int i = 0; i < 1000; ++i) {
        line->Flush();
        polled->FlushNow();
        if (i % 100 == 0) host::WaitForInput(0);
    }
    EXPECT_LE(WriteCalls() - before, 10) << "output tried again and again while the peer was full";

    // Room again: the wait's POLLOUT sends the rest.
    size_t queued = line->Pending();
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line->Pending() > 0 && std::chrono::steady_clock::now() < end) {
        got += PeerRead(sp.peer, 1, 10);
        host::WaitForInput(10 * 1000000LL);
    }
    EXPECT_EQ(line->Pending(), 0u) << "of " << queued;
}

// The in-memory line is the tests' own: no setting a sysop writes opens it, and no message offers
// it as a kind.
TEST(LineOpen, MemoryLineIsNoSysopSetting) {
    for (const char* value : {"memory", "memory:c1", "memory,utf8"}) {
        host::Settings s;
        std::string error;
        EXPECT_FALSE(host::ApplySetting(s, "com1.line", value, error)) << value;
        EXPECT_NE(error.find("com1.line"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(host::OpenLine("modem", error), nullptr);
    EXPECT_EQ(error.find("memory"), std::string::npos) << error;
}

// A terminal that answers the cursor question late (a line-mode terminal sends the report with
// the next Enter) never has its report taken for keys: it leaves the input whenever it comes,
// whole or split across reads, while the keys around it, escape sequences too, stay.
TEST(CharsetProbe, LateCursorReportIsNoKey) {
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
    } cases[] = {
        {{"\x1b[1;2Ry\r"}, "y\r"},
        {{"\x1b[1;", "3Ry\r"}, "y\r"},
        {{"ab\x1b[24;80R\x1b[Acd"}, "ab\x1b[Acd"},
        {{"\x1b[5~\x1b[1;2R\x1b[1;2R"}, "\x1b[5~"},
        {{"\x1b[1;2"}, "\x1b[1;2"},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        FdLine line(sv[0], sv[0], LineOptions{.probeCharset = true}, "probe");
        line.ProbeCharset(0, 50);  // nobody answers in time
        // A line-mode terminal's report comes in one write; one split by the network still
        // goes while the door has not read its start.
        for (const std::string& r : c.reads) {
            const size_t before = line.Available();
            PeerWrite(sv[1], r);
            ASSERT_TRUE(PumpUntil([&] { return line.Available() != before; })) << c.keys;
        }
        EXPECT_EQ(ReadLine(line), c.keys) << c.reads[0];
        close(sv[1]);
    }
    // Without a charset question there is nothing to drop: the bytes are what was typed.
    SocketPair sp;
    auto plain = sp.Open(",charset=cp437");
    PeerWrite(sp.peer, "\x1b[1;2R");
    EXPECT_TRUE(PumpUntil([&] { return plain->Available() >= 6; }));
    EXPECT_EQ(ReadLine(*plain), "\x1b[1;2R");
}

}  // namespace
