// The console protocol from both ends, on the same bytes.
//
// The node's side: the bytes as a console's messages, cut into reads at points the fuzzer picks.
// However they are cut they give the same messages and break at the same point; no more than one
// unfinished message is ever held; the keys decoded from the 'K' payloads are never more than
// their bytes (however the keys are spread over messages); a 'W' size given to a renderer still
// leaves a frame it can draw.
//
// The console's side: the bytes as what a node sends, read over a socket as `--console` reads
// them. Whatever the node's first line holds, the list row and every line the console prints of
// it carry no control character and no broken UTF-8; Printable is idempotent; a handshake the
// node would format from the fields it gave reads back to those fields.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/terminal.h"
#include "platform/sysop/console_client.h"
#include "platform/sysop/console_server.h"
#include "platform/sysop/console_trust.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Taken {
    std::vector<std::pair<char, std::string>> messages;
    bool broken = false;
};

Taken TakeAll(const std::string& stream, const std::vector<size_t>& cuts) {
    Taken t;
    sysop::ConsoleMessages in;
    size_t at = 0;
    auto take = [&](size_t len) {
        in.Feed(stream.data() + at, len);
        at += len;
        char type;
        std::string payload;
        while (in.Next(type, payload)) {
            Check(payload.size() <= sysop::MaxConsoleMessage);
            t.messages.emplace_back(type, payload);
        }
        Check(in.Broken() || in.Buffered() < 3 + sysop::MaxConsoleMessage);
    };
    for (size_t len : cuts) take(std::min(len, stream.size() - at));
    take(stream.size() - at);
    t.broken = in.Broken();
    return t;
}

void NodeSide(const std::string& stream, const std::vector<size_t>& cuts) {
    Taken whole = TakeAll(stream, {});
    Taken cut = TakeAll(stream, cuts);
    Check(cut.messages == whole.messages);
    Check(cut.broken == whole.broken);

    host::KeyDecoder decoder;
    host::ScreenRenderer renderer;
    static uint8_t cells[host::ScreenRenderer::Rows * host::ScreenRenderer::Cols * 2];
    for (size_t i = 0; i < sizeof cells; ++i) cells[i] = uint8_t(i * 7);
    std::vector<uint16_t> keys;
    size_t keyBytes = 0;
    for (const auto& [type, payload] : whole.messages) {
        if (type == 'K') {
            decoder.Feed(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), keys);
            keyBytes += payload.size();
            Check(keys.size() <= keyBytes);
        } else if (type == 'W' && payload.size() == 4) {
            renderer.SetViewport(uint8_t(payload[0]) | uint8_t(payload[1]) << 8,
                                 uint8_t(payload[2]) | uint8_t(payload[3]) << 8);
            renderer.Invalidate();
            Check(!renderer.Render(cells, 24, 79, false).empty());
        }
    }
    decoder.Timeout(keys);
    Check(keys.size() <= keyBytes);
}

// No control character (C0, DEL, C1) and well-formed UTF-8: what Printable leaves unchanged.
bool Shows(const std::string& text) { return host::PrintableText(text) == text; }

void ConsoleSide(const std::string& stream) {
    int sv[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    Check(write(sv[1], stream.data(), stream.size()) == ssize_t(stream.size()));
    close(sv[1]);
    std::string line, rest;
    bool got = sysop::ReadHandshakeLine(sv[0], 0, line, rest);
    close(sv[0]);
    const std::string printed = host::PrintableText(stream);
    Check(Shows(printed));
    if (!got) return;
    Check(line.find('\n') == std::string::npos &&
          stream.compare(0, line.size() + 1 + rest.size(), line + "\n" + rest) == 0);
    Check(Shows(host::PrintableText(line)));

    sysop::NodeInfo info;
    int32_t idle = 0;
    if (!sysop::ParseHandshake(line, info, idle)) return;
    std::string row = sysop::NodeListingRow(info, idle);
    Check(!row.empty() && row.back() == '\n');
    row.pop_back();
    Check(Shows(row));

    sysop::NodeInfo back;
    int32_t backIdle = 0;
    std::string again = sysop::FormatHandshake(info, idle);
    Check(Shows(again));
    Check(sysop::ParseHandshake(again, back, backIdle));
    Check(back.node == info.node && back.secondsLeft == info.secondsLeft && backIdle == idle);
    Check(back.caller == host::PrintableText(info.caller));
    Check(back.device == (info.device.empty() ? "-" : host::PrintableText(info.device)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::vector<size_t> cuts;
    const size_t nCuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < nCuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 600));
    const std::string stream = fdp.ConsumeRemainingBytesAsString();
    NodeSide(stream, cuts);
    ConsoleSide(stream);
    return 0;
}
