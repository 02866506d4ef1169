// Caller bytes on a telnet line, cut into reads at points the fuzzer picks: the parser must give
// the same data and events however the stream is cut, the session's answers must be negotiation
// only, and data escaped for the caller must come back unchanged. The cut points also schedule a
// negotiation between two of our own sessions. The same bytes go through the Enter folding and
// the UTF-8 decoder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/enter.h"
#include "platform/host/telnet.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void Telnet(const std::string& stream, const std::vector<size_t>& cuts) {
    std::string whole;
    std::vector<host::TelnetEvent> wholeEvents;
    host::TelnetParser one;
    one.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), whole, wholeEvents);

    std::string data;
    std::vector<host::TelnetEvent> events;
    host::TelnetParser cut;
    size_t at = 0;
    for (size_t len : cuts) {
        len = std::min(len, stream.size() - at);
        cut.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, len, data, events);
        at += len;
    }
    cut.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, stream.size() - at, data,
             events);
    Check(data == whole);
    Check(events == wholeEvents);
    Check(cut.InSequence() == one.InSequence());
    Check(data.size() <= stream.size());

    // The charset question too: its answers carry the client's own names back.
    host::TelnetSession session;
    std::string out = session.Start(!stream.empty() && (uint8_t(stream[0]) & 1));
    for (const auto& e : events) out += session.Answer(e);
    // What we send is negotiation only: it parses into events and no data.
    std::string outData;
    std::vector<host::TelnetEvent> outEvents;
    host::TelnetParser peer;
    peer.Feed(reinterpret_cast<const uint8_t*>(out.data()), out.size(), outData, outEvents);
    Check(outData.empty() && !peer.InSequence());

    // The caller's data escaped and parsed again is the data, with no events.
    std::string escaped;
    for (char c : whole) host::TelnetSession::Escape(escaped, uint8_t(c));
    std::string back;
    std::vector<host::TelnetEvent> none;
    host::TelnetParser again;
    again.Feed(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), back, none);
    Check(back == whole && none.empty() && !again.InSequence());
}

// Two ends that both follow these rules, both making their opening offers at once, with the
// bytes delivered in pieces and in an order the fuzzer picks: the exchange falls quiet and both
// ends then agree on every option.
void TwoEnds(const std::vector<size_t>& schedule) {
    host::TelnetSession end[2];
    host::TelnetParser parser[2];  // parser[i] reads what end i receives
    std::string queue[2];          // queue[i]: bytes on their way to end i
    queue[1] = end[0].Start();
    queue[0] = end[1].Start();
    auto deliver = [&](int to, size_t n) {
        n = std::min(n, queue[to].size());
        std::string ignored;
        std::vector<host::TelnetEvent> got;
        parser[to].Feed(reinterpret_cast<const uint8_t*>(queue[to].data()), n, ignored, got);
        queue[to].erase(0, n);
        for (const auto& e : got) queue[1 - to] += end[to].Answer(e);
    };
    for (size_t step : schedule) deliver(int(step & 1), step >> 1);
    for (int round = 0; round < 64 && !(queue[0].empty() && queue[1].empty()); ++round) {
        deliver(0, queue[0].size());
        deliver(1, queue[1].size());
    }
    Check(queue[0].empty() && queue[1].empty());
    for (int option = 0; option < 256; ++option) {
        Check(end[0].Us(uint8_t(option)) == end[1].Him(uint8_t(option)));
        Check(end[0].Him(uint8_t(option)) == end[1].Us(uint8_t(option)));
    }
}

void Enter(const std::string& stream) {
    host::EnterFold fold;
    size_t crIn = 0, crOut = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        uint8_t b = uint8_t(stream[i]), out = 0;
        if (b == '\r') ++crIn;
        if (fold.Feed(b, out)) {
            Check(out != '\n');
            if (out == '\r') ++crOut;
        } else {
            // Only the LF or NUL right after a CR is swallowed.
            Check(i > 0 && stream[i - 1] == '\r' && (b == '\n' || b == 0));
        }
    }
    Check(crOut >= crIn);
}

void Utf8(const std::string& stream) {
    const std::string whole = host::Utf8ToCp437(stream);
    host::Utf8Decoder d;
    std::string bytes;
    for (char c : stream) {
        uint8_t out[2];
        size_t n = d.Feed(uint8_t(c), out);
        Check(n <= 2);
        bytes.append(reinterpret_cast<const char*>(out), n);
    }
    // The whole-text form ends a sequence left open with '?' or drops it; what came before is
    // the same.
    Check(whole.compare(0, bytes.size(), bytes) == 0);
    Check(whole.size() <= bytes.size() + 1);
    Check(bytes.size() <= stream.size());

    // Every CP437 byte survives the trip to UTF-8 and back (controls pass through on a line).
    const std::string utf8 = host::Cp437ToUtf8(stream, host::Controls::Pass);
    size_t expect = 0;
    for (char c : stream) expect += host::Utf8Length(uint8_t(c), host::Controls::Pass);
    Check(utf8.size() == expect);
    Check(host::Utf8ToCp437(utf8) == stream);
    // Drawn on a screen, only the ASCII graphics come back as themselves; nothing crashes.
    (void)host::Utf8ToCp437(host::Cp437ToUtf8(stream, host::Controls::Glyphs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::vector<size_t> cuts;
    const size_t nCuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < nCuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 64));
    const std::string stream = fdp.ConsumeRemainingBytesAsString();
    Telnet(stream, cuts);
    TwoEnds(cuts);
    Enter(stream);
    Utf8(stream);
    return 0;
}
