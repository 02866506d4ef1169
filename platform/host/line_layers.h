// The layers of a caller line between the door (above) and its transport (below): telnet and
// the caller's character set, stacked in a LineChain. Each takes the bytes from below and gives
// what the layer above reads, and takes the bytes from above and gives what goes down; a layer
// that speaks a protocol may owe the peer answers, which go down through the layers below it.
// A new framing (another protocol, a modem in front) is one more LineLayer in the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/telnet.h"

namespace host {

class LineLayer {
public:
    virtual ~LineLayer() = default;
    // Bytes from below: what the layer above reads is appended to up, each answer owed to the
    // peer (in this layer's own bytes) is appended to answers.
    virtual void Receive(const uint8_t* in, size_t n, std::string& up,
                         std::vector<std::string>& answers) = 0;
    // Bytes from above, as they go down, appended to down.
    virtual void Send(const uint8_t* in, size_t n, std::string& down) = 0;
    // True while the layer passes bytes through unchanged both ways (the chain skips it). Asked
    // for every byte the door writes, so a plain flag the layer keeps up to date.
    bool Transparent() const { return transparent_; }

protected:
    void SetTransparent(bool transparent) { transparent_ = transparent; }

private:
    bool transparent_ = false;
};

// Telnet: negotiation stripped from the input and answered, the door's 0xFF doubled.
class TelnetLayer : public LineLayer {
public:
    void Receive(const uint8_t* in, size_t n, std::string& up,
                 std::vector<std::string>& answers) override;
    void Send(const uint8_t* in, size_t n, std::string& down) override;
    // What goes out at connect (see TelnetSession::Start).
    std::string Start(bool askCharset) { return session_.Start(askCharset); }
    const TelnetSession& Session() const { return session_; }

private:
    TelnetParser parser_;
    TelnetSession session_;
    std::vector<TelnetEvent> events_;
};

// The caller's character set: while on, UTF-8 from the caller becomes CP437 and the door's CP437
// goes out as UTF-8; while off, bytes pass as they are. A UTF-8 sequence broken off across reads
// is completed by the next read.
class CharsetLayer : public LineLayer {
public:
    explicit CharsetLayer(bool utf8 = false) { SetUtf8(utf8); }
    void Receive(const uint8_t* in, size_t n, std::string& up,
                 std::vector<std::string>& answers) override;
    void Send(const uint8_t* in, size_t n, std::string& down) override;
    bool Utf8() const { return utf8_; }
    void SetUtf8(bool on) {
        utf8_ = on;
        SetTransparent(!on);
    }

private:
    bool utf8_ = false;
    Utf8Decoder decoder_;
};

// The layers of one line, bottom (next to the transport) first. The chain does not own them.
class LineChain {
public:
    // Puts layer on top of those already there.
    void Push(LineLayer* layer) { layers_.push_back(layer); }
    // True when no layer changes a byte now.
    bool Transparent() const;
    // Bytes from the transport through every layer: returns what reaches the door (valid until
    // the next Receive) and appends to answers what the layers owe the peer, each one as it goes
    // out of the bottom layer.
    std::string_view Receive(const uint8_t* raw, size_t n, std::vector<std::string>& answers);
    // Bytes from the door through every layer, appended to out as they go to the transport.
    void Send(const uint8_t* in, size_t n, std::string& out) {
        SendBelow(layers_.size(), in, n, out);
    }

private:
    // Through the layers under index top (top itself not included).
    void SendBelow(size_t top, const uint8_t* in, size_t n, std::string& out);

    std::vector<LineLayer*> layers_;
    std::string up_[2];
    std::string down_[2];
    std::vector<std::string> owed_;
};

}  // namespace host
