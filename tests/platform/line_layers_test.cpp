// The layers of a caller line, each alone and stacked: what each makes of the bytes from below
// and from above, and how the chain routes data up and answers down.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/line_layers.h"

namespace {

using host::CharsetLayer;
using host::LineChain;
using host::LineLayer;
using host::TelnetLayer;
namespace telnet = host::telnet;

const std::string Iac(1, char(telnet::IAC));

std::string Cmd(uint8_t verb, uint8_t option) { return Iac + char(verb) + char(option); }

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Feeds each chunk in turn; returns what went up, and the answers owed, joined.
std::string ReceiveAll(LineLayer& layer, const std::vector<std::string>& chunks,
                       std::string* answers = nullptr) {
    std::string up;
    std::vector<std::string> owed;
    for (const std::string& c : chunks) layer.Receive(Bytes(c), c.size(), up, owed);
    if (answers) {
        answers->clear();
        for (const std::string& a : owed) *answers += a;
    }
    return up;
}

std::string SendAll(LineLayer& layer, const std::string& door) {
    std::string down;
    layer.Send(Bytes(door), door.size(), down);
    return down;
}

// ---- telnet -----------------------------------------------------------------------------------

TEST(TelnetLayer, StripsAndAnswersNegotiationSplitAnywhere) {
    // "a", DO ECHO (agreed), "b", DO option 99 (refused), an escaped 0xFF, "c".
    const std::string wire =
        "a" + Cmd(telnet::DO, telnet::OptEcho) + "b" + Cmd(telnet::DO, 99) + Iac + Iac + "c";
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        TelnetLayer layer;
        std::string answers;
        EXPECT_EQ(ReceiveAll(layer, {wire.substr(0, cut), wire.substr(cut)}, &answers),
                  "ab\xff"
                  "c")
            << "cut at " << cut;
        EXPECT_EQ(answers, Cmd(telnet::WILL, telnet::OptEcho) + Cmd(telnet::WONT, 99))
            << "cut at " << cut;
        EXPECT_TRUE(layer.Session().Us(telnet::OptEcho));
    }
}

TEST(TelnetLayer, SendDoublesOnlyIac) {
    TelnetLayer layer;
    EXPECT_EQ(SendAll(layer, std::string("x\xfe\xff\xffy", 5)),
              std::string("x\xfe\xff\xff\xff\xffy", 7));
    EXPECT_FALSE(layer.Transparent());
}

// ---- charset ----------------------------------------------------------------------------------

TEST(CharsetLayer, Utf8BothWaysAndCp437AsItIs) {
    CharsetLayer layer(true);
    // e-acute (CP437 0x82) broken across two reads, then the box corner (CP437 0xC9).
    EXPECT_EQ(ReceiveAll(layer, {"x\xc3", "\xa9\xe2\x95\x94"}), "x\x82\xc9");
    EXPECT_EQ(SendAll(layer, "x\x82\xc9"), "x\xc3\xa9\xe2\x95\x94");
    EXPECT_FALSE(layer.Transparent());

    layer.SetUtf8(false);
    EXPECT_TRUE(layer.Transparent());
    EXPECT_EQ(ReceiveAll(layer, {"\xc3\xa9"}), "\xc3\xa9");
    EXPECT_EQ(SendAll(layer, "\x82"), "\x82");
}

// ---- the chain --------------------------------------------------------------------------------

// A framing of its own for the chain: letters go up in capitals, a '?' is taken out and owes the
// peer a 0xFF; every byte from above goes down twice.
class EchoLayer : public LineLayer {
public:
    void Receive(const uint8_t* in, size_t n, std::string& up,
                 std::vector<std::string>& answers) override {
        for (size_t i = 0; i < n; ++i) {
            if (in[i] == '?') {
                answers.push_back("\xff");
            } else {
                up += char(in[i] >= 'a' && in[i] <= 'z' ? in[i] - 'a' + 'A' : in[i]);
            }
        }
    }
    void Send(const uint8_t* in, size_t n, std::string& down) override {
        for (size_t i = 0; i < n; ++i) down.append(2, char(in[i]));
    }
};

// Telnet at the bottom, the charset over it, the echo layer on top.
struct Stack {
    TelnetLayer telnetLayer;
    CharsetLayer charset;
    EchoLayer echo;
    LineChain chain;
    explicit Stack(bool utf8) : charset(utf8) {
        chain.Push(&telnetLayer);
        chain.Push(&charset);
        chain.Push(&echo);
    }
};

TEST(LineChain, DataGoesUpThroughEveryLayerAndAnswersDownThroughThoseBelow) {
    Stack stack(true);
    LineChain& chain = stack.chain;

    // Telnet under UTF-8 under the echo layer: the negotiation never reaches the charset, the
    // UTF-8 never reaches the echo layer whole.
    const std::string wire = "a" + Cmd(telnet::DO, telnet::OptEcho) + "\xc3\xa9?b";
    std::vector<std::string> answers;
    EXPECT_EQ(chain.Receive(Bytes(wire), wire.size(), answers),
              "A\x82"
              "B");
    // Telnet's own answer as it is; the echo layer's 0xFF through UTF-8 (U+00A0) and telnet.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], Cmd(telnet::WILL, telnet::OptEcho));
    EXPECT_EQ(answers[1], "\xc2\xa0");

    std::string out;
    chain.Send(Bytes("\x82"), 1, out);
    EXPECT_EQ(out, "\xc3\xa9\xc3\xa9");
    EXPECT_FALSE(chain.Transparent());
}

// A layer that passes bytes as they are is skipped, whichever place it has; the others still
// see each other's bytes.
TEST(LineChain, TransparentLayerInTheMiddleIsSkipped) {
    Stack stack(false);
    LineChain& chain = stack.chain;

    std::vector<std::string> answers;
    const std::string wire = "ab" + Iac + Iac + "?c";
    EXPECT_EQ(chain.Receive(Bytes(wire), wire.size(), answers),
              "AB\xff"
              "C");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "\xff\xff");  // the echo layer's 0xFF escaped by telnet

    std::string out;
    chain.Send(Bytes("\xff"), 1, out);
    EXPECT_EQ(out, std::string(4, '\xff'));  // twice by the echo layer, each doubled by telnet
}

TEST(LineChain, WithoutLayersOrOnlyTransparentOnesBytesPassAsTheyAre) {
    CharsetLayer off(false);
    for (bool withLayer : {false, true}) {
        LineChain chain;
        if (withLayer) chain.Push(&off);
        EXPECT_TRUE(chain.Transparent());
        const std::string wire("\xff\xc3\xa9\r\n", 5);
        std::vector<std::string> answers;
        EXPECT_EQ(chain.Receive(Bytes(wire), wire.size(), answers), wire);
        EXPECT_TRUE(answers.empty());
        std::string out;
        chain.Send(Bytes(wire), wire.size(), out);
        EXPECT_EQ(out, wire);
    }
}

}  // namespace
