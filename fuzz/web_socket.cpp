// The web console's WebSocket session on a browser's bytes (any bytes), fed in pieces at points
// the fuzzer picks, with the server sending and the socket taking its output at a pace the
// fuzzer picks too; every message then read as the page's protocol.
//
// However the bytes are cut and whatever is sent meanwhile, the messages received are the same
// as from the bytes fed whole; none is longer than the limit; a parsed message keeps its rules
// (node 1..255, key data 1..MaxKeysData bytes, no Ctrl-C left for the node). Output() never
// holds more than MaxStagedOutput bytes, and everything written reads back as unmasked frames
// of known opcodes with nothing after a close.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/web/page_protocol.h"
#include "platform/web/websocket.h"

namespace {

constexpr size_t MaxMessage = 4096;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Pace {
    size_t sendEvery = 0;  // a message of sendBytes after every that many pieces; 0: none
    size_t sendBytes = 0;
    size_t takeBytes = 0;  // what the socket takes of Output() after each piece; 0: all
};

using Messages = std::vector<std::pair<bool, std::string>>;

void Take(web::WebSocketSession& s, std::string& written, size_t n) {
    std::string& out = s.Output();
    Check(out.size() <= web::MaxStagedOutput);
    n = n == 0 ? out.size() : std::min(n, out.size());
    written.append(out, 0, n);
    out.erase(0, n);
}

void CheckFrames(const std::string& bytes) {
    size_t at = 0;
    bool closed = false;
    while (at < bytes.size()) {
        Check(!closed);
        Check(bytes.size() - at >= 2);
        uint8_t b0 = uint8_t(bytes[at]), b1 = uint8_t(bytes[at + 1]);
        Check((b1 & 0x80) == 0);
        uint8_t op = b0 & 0x0F;
        Check(op <= 2 || (op >= 8 && op <= 10));
        at += 2;
        uint64_t len = b1 & 0x7F;
        if (len >= 126) {
            size_t n = len == 126 ? 2 : 8;
            Check(bytes.size() - at >= n);
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | uint8_t(bytes[at + i]);
            at += n;
        }
        Check(bytes.size() - at >= len);
        at += len;
        if (op == 8) closed = true;
    }
}

void CheckMessage(const std::string& data) {
    web::PageMessage m = web::ParsePageMessage(data);
    if (m.kind == web::PageMessage::Invalid) return;
    Check(m.node >= 1 && m.node <= 255);
    if (m.kind == web::PageMessage::Keys) {
        Check(!m.data.empty() && m.data.size() <= web::MaxKeysData);
        std::string keys = web::KeysForNode(m.data);
        Check(keys.size() <= m.data.size());
        Check(keys.find('\x03') == std::string::npos);
    } else {
        Check(m.data.empty());
    }
}

Messages Run(const std::string& stream, const std::vector<size_t>& cuts, const Pace& pace) {
    web::WebSocketSession s(MaxMessage);
    Messages got;
    std::string written;
    size_t at = 0, piece = 0;
    auto feed = [&](size_t len) {
        s.Feed(stream.data() + at, len);
        at += len;
        ++piece;
        bool binary;
        std::string data;
        while (s.NextMessage(binary, data)) {
            Check(data.size() <= MaxMessage);
            if (!binary) CheckMessage(data);
            got.emplace_back(binary, data);
        }
        if (pace.sendEvery && piece % pace.sendEvery == 0)
            s.Send(piece % 2, std::string(pace.sendBytes, char('0' + piece % 10)));
        Check(s.Output().size() <= web::MaxStagedOutput);
        Take(s, written, pace.takeBytes);
    };
    for (size_t len : cuts) feed(std::min(len, stream.size() - at));
    feed(stream.size() - at);
    for (int i = 0; !s.Output().empty(); ++i) {
        Check(i < 1000000);
        Take(s, written, 0);
    }
    Check(s.QueuedMessages() == 0 || s.Finished());
    CheckFrames(written);
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::vector<size_t> cuts;
    const size_t nCuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < nCuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 5000));
    Pace pace;
    pace.sendEvery = fdp.ConsumeIntegralInRange<size_t>(0, 3);
    pace.sendBytes = fdp.ConsumeIntegralInRange<size_t>(0, 100000);
    pace.takeBytes = fdp.ConsumeIntegralInRange<size_t>(0, 70000);
    const std::string stream = fdp.ConsumeRemainingBytesAsString();
    Check(Run(stream, cuts, pace) == Run(stream, {}, Pace{}));
    return 0;
}
