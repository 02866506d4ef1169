// The web console's WebSocket: the handshake key, and a session fed a browser's frames as bytes.
#include "platform/web/websocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using web::WebSocketSession;

constexpr uint8_t Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA;

// One frame as a browser sends it (masked), or unmasked as no client may.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true,
                        bool masked = true) {
    std::string f;
    f += char((fin ? 0x80 : 0) | opcode);
    uint8_t mask = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f += char(mask | payload.size());
    } else if (payload.size() < 65536) {
        f += char(mask | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    } else {
        f += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char(uint64_t(payload.size()) >> shift);
    }
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f += masked ? char(uint8_t(payload[i]) ^ key[i % 4]) : payload[i];
    return f;
}

std::string CloseBody(uint16_t code, const std::string& reason = "") {
    return std::string{char(code >> 8), char(code & 0xFF)} + reason;
}

struct ServerFrame {
    bool fin;
    uint8_t opcode;
    std::string payload;
};

// Reads the server's frames out of bytes (taking them); a server never masks. A frame not yet
// whole stays in bytes.
std::vector<ServerFrame> TakeFrames(std::string& bytes) {
    std::vector<ServerFrame> frames;
    for (;;) {
        if (bytes.size() < 2) break;
        uint8_t b0 = uint8_t(bytes[0]), b1 = uint8_t(bytes[1]);
        EXPECT_EQ(b1 & 0x80, 0) << "a server frame is masked";
        size_t at = 2;
        uint64_t len = b1 & 0x7F;
        if (len >= 126) {
            size_t n = len == 126 ? 2 : 8;
            if (bytes.size() < at + n) break;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | uint8_t(bytes[at + i]);
            at += n;
        }
        if (bytes.size() < at + len) break;
        frames.push_back({bool(b0 & 0x80), uint8_t(b0 & 0x0F), bytes.substr(at, len)});
        bytes.erase(0, at + len);
    }
    return frames;
}

// Everything the session has to write, as frames.
std::vector<ServerFrame> Drain(WebSocketSession& s) {
    std::string all;
    for (;;) {
        std::string& out = s.Output();
        if (out.empty()) break;
        all += out;
        out.clear();
    }
    std::vector<ServerFrame> frames = TakeFrames(all);
    EXPECT_TRUE(all.empty()) << "a frame cut short";
    return frames;
}

uint16_t CloseCode(const ServerFrame& f) {
    return f.payload.size() >= 2 ? uint16_t(uint8_t(f.payload[0]) << 8 | uint8_t(f.payload[1])) : 0;
}

std::vector<std::pair<bool, std::string>> Messages(WebSocketSession& s) {
    std::vector<std::pair<bool, std::string>> got;
    bool binary;
    std::string data;
    while (s.NextMessage(binary, data)) got.emplace_back(binary, data);
    return got;
}

TEST(WebSocket, AcceptKeyAndKeyShape) {
    EXPECT_EQ(web::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(web::WebSocketAccept("AAAAAAAAAAAAAAAAAAAAAA=="), "ICX+Yqv66kxgM0FcWaLWlFLwTAI=");

    EXPECT_TRUE(web::ValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_TRUE(web::ValidWebSocketKey("+/+/+/+/+/+/+/+/+/+/+w=="));
    for (const char* bad :
         {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===",
          "dGhlIHNhbXBsZSBub25jZR==",  // bits past the 16th byte
          "dGhlIHNhbXBsZSBub25jZQ=A", "dGhlIHNhbXBsZSBub25jZ===", "dGhl IHNhbXBsZSBub25jZQ=",
          "dGhlIHNhbXBsZSBub25jZQ-_", "dGhlIHNhbXBsZSBub25jZSBkZWFy"})
        EXPECT_FALSE(web::ValidWebSocketKey(bad)) << bad;
}

TEST(WebSocket, FramesMakeTheSameMessagesHoweverTheBytesAreCut) {
    // A fragmented text message with a ping between its fragments, then a binary message long
    // enough for a 16-bit length, then one with a 64-bit length.
    const std::string longBinary(300, '\x9b'), longer(70000, 'z');
    const std::string stream = ClientFrame(Text, "keys 1 ", false) + ClientFrame(Ping, "are you") +
                               ClientFrame(Continuation, "\x1bOP") +
                               ClientFrame(Binary, longBinary) + ClientFrame(Text, longer);
    const std::vector<std::pair<bool, std::string>> expected = {
        {false, "keys 1 \x1bOP"}, {true, longBinary}, {false, longer}};
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(10), size_t(17),
                       size_t(20), size_t(21), size_t(30), size_t(333), stream.size() - 1}) {
        SCOPED_TRACE(cut);
        WebSocketSession s(100000);
        s.Feed(stream.data(), cut);
        s.Feed(stream.data() + cut, stream.size() - cut);
        EXPECT_EQ(Messages(s), expected);
        std::vector<ServerFrame> out = Drain(s);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].opcode, Pong);
        EXPECT_EQ(out[0].payload, "are you");
        EXPECT_FALSE(s.Finished());
    }
    WebSocketSession s(100000);
    for (char c : stream) s.Feed(&c, 1);
    EXPECT_EQ(Messages(s), expected);
}

TEST(WebSocket, RefusedFramesCloseTheSession) {
    struct Case {
        const char* what;
        std::string bytes;
        uint16_t code;                    // 0: a close without a code
        std::vector<std::string> before;  // the messages taken before the refused frame
    } cases[] = {
        {"unmasked", ClientFrame(Text, "keys 1 a", true, false), 1002, {}},
        {"unknown opcode", ClientFrame(0x3, "x"), 1002, {}},
        {"continuation with nothing to continue", ClientFrame(Continuation, "x"), 1002, {}},
        {"continuation after a whole message",
         ClientFrame(Text, "a") + ClientFrame(Continuation, "b"),
         1002,
         {"a"}},
        {"a new message inside a fragmented one",
         ClientFrame(Text, "a", false) + ClientFrame(Text, "b"),
         1002,
         {}},
        {"text that is not UTF-8", ClientFrame(Text, "keys 1 \xff"), 1007, {}},
        {"close with a reserved code", ClientFrame(Close, CloseBody(1005)), 1002, {}},
        {"one byte over", ClientFrame(Text, std::string(4097, 'k')), 1009, {}},
        {"over in fragments",
         ClientFrame(Text, std::string(3000, 'k'), false) +
             ClientFrame(Continuation, std::string(3000, 'k')),
         1009,
         {}},
        {"binary over", ClientFrame(Binary, std::string(70000, 'b')), 1009, {}},
        // Frames the frame reader itself refuses.
        {"fragmented ping", ClientFrame(Ping, "x", false), 0, {}},
        {"ping over 125 bytes", ClientFrame(Ping, std::string(126, 'p')), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketSession s(4096);
        s.Feed(c.bytes.data(), c.bytes.size());
        // Nothing more is read: a message after the refused frame is not taken.
        std::string after = ClientFrame(Text, "redraw 1");
        s.Feed(after.data(), after.size());
        std::vector<std::string> got;
        for (const auto& m : Messages(s)) got.push_back(m.second);
        EXPECT_EQ(got, c.before);
        std::vector<ServerFrame> out = Drain(s);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].opcode, Close);
        EXPECT_EQ(CloseCode(out[0]), c.code);
        if (c.code == 0) {
            EXPECT_EQ(out[0].payload, "");
        }
        EXPECT_TRUE(s.Finished());
    }

    WebSocketSession s(4096);
    std::string atLimit = ClientFrame(Text, std::string(4096, 'k'));
    s.Feed(atLimit.data(), atLimit.size());
    EXPECT_EQ(Messages(s).size(), 1u);
    EXPECT_TRUE(Drain(s).empty());
    EXPECT_FALSE(s.Finished());
}

TEST(WebSocket, ClosingHandshakeEitherWay) {
    {  // The browser closes: the session answers and is done.
        WebSocketSession s(4096);
        std::string bytes = ClientFrame(Text, "redraw 2") + ClientFrame(Close, CloseBody(1001));
        s.Feed(bytes.data(), bytes.size());
        EXPECT_EQ(Messages(s).size(), 1u);
        std::vector<ServerFrame> out = Drain(s);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].opcode, Close);
        EXPECT_EQ(CloseCode(out[0]), 1001);
        EXPECT_TRUE(s.Finished());
        s.Send(false, "{\"gone\":1}");  // too late: nothing goes out after the close
        EXPECT_TRUE(Drain(s).empty());
    }
    {  // The server closes: done once the browser's close comes back.
        WebSocketSession s(4096);
        s.Send(false, "{\"nodes\":[]}");
        s.Close(1008, "bad token");
        s.Send(true, "late");
        std::vector<ServerFrame> out = Drain(s);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].opcode, Text);
        EXPECT_EQ(out[1].opcode, Close);
        EXPECT_EQ(CloseCode(out[1]), 1008);
        EXPECT_EQ(out[1].payload.substr(2), "bad token");
        EXPECT_FALSE(s.Finished());
        std::string reply = ClientFrame(Close, CloseBody(1008));
        s.Feed(reply.data(), reply.size());
        EXPECT_TRUE(s.Finished());
        EXPECT_TRUE(Drain(s).empty());
    }
}

TEST(WebSocket, OutputStaysBoundedAndEveryMessageGetsOut) {
    WebSocketSession s(4096);
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        sent.push_back(std::string(1, char(i + 1)) + std::string(30000 + i, char('a' + i)));
        s.Send(true, sent.back());
    }
    EXPECT_GT(s.QueuedMessages(), 0u);
    EXPECT_LE(s.Output().size(), web::MaxStagedOutput);
    // The socket takes 10000 bytes at a time.
    std::string written;
    while (!s.Output().empty()) {
        std::string& out = s.Output();
        EXPECT_LE(out.size(), web::MaxStagedOutput);
        size_t n = std::min<size_t>(out.size(), 10000);
        written.append(out, 0, n);
        out.erase(0, n);
    }
    EXPECT_EQ(s.QueuedMessages(), 0u);
    std::vector<ServerFrame> frames = TakeFrames(written);
    EXPECT_TRUE(written.empty());
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].fin);
        EXPECT_EQ(frames[i].opcode, Binary);
        EXPECT_EQ(frames[i].payload, sent[i]) << i;
    }
}

}  // namespace
