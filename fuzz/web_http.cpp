// The web console's HTTP request reader on any bytes, fed whole and cut into pieces at points
// the fuzzer picks.
//
// However the bytes are cut, the reader ends in the same state with the same request, status
// and rest. A refused request names one of the statuses the reader answers with and a reason. A
// complete request keeps the limits: its line and headers within MaxRequestBytes, at most
// MaxHeaderLines headers, a token method, a target of visible ASCII split into path and query,
// header names that are tokens, values trimmed and free of control bytes but HTAB, one Host at
// most (and one for HTTP/1.1), no body announced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/web/http.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool TokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool Token(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!TokenChar(c)) return false;
    return true;
}

void CheckComplete(const web::HttpRequest& q, size_t consumed) {
    Check(consumed <= web::MaxRequestBytes);
    Check(q.headers.size() <= web::MaxHeaderLines);
    Check(Token(q.method));
    Check(!q.target.empty());
    for (char c : q.target) Check(uint8_t(c) >= 0x21 && uint8_t(c) < 0x7f);
    Check(q.path.find('?') == std::string::npos);
    Check(q.target == q.path || q.target == q.path + "?" + q.query);
    Check(q.minorVersion == 0 || q.minorVersion == 1);
    for (const auto& [name, value] : q.headers) {
        Check(Token(name));
        if (!value.empty()) Check(value.front() != ' ' && value.front() != '\t');
        if (!value.empty()) Check(value.back() != ' ' && value.back() != '\t');
        for (char c : value) Check(c == '\t' || (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7f));
    }
    Check(!q.Repeated("Host"));
    Check(q.minorVersion == 0 || q.Has("Host"));
    Check(!q.Has("Transfer-Encoding"));
    for (const auto& [name, value] : q.headers)
        if (name.size() == 14 && (name[0] == 'C' || name[0] == 'c') &&
            (name.substr(1) == "ontent-Length" || name.substr(1) == "ontent-length"))
            Check(value == "0");
}

struct Outcome {
    web::HttpReader::State state = web::HttpReader::Incomplete;
    int status = 0;
    std::string method, target, rest;
    std::vector<std::pair<std::string, std::string>> headers;
    bool operator==(const Outcome&) const = default;
};

Outcome Read(const std::string& stream, const std::vector<size_t>& cuts) {
    web::HttpReader r;
    size_t at = 0;
    for (size_t len : cuts) {
        len = std::min(len, stream.size() - at);
        web::HttpReader::State s = r.Feed(std::string_view(stream).substr(at, len));
        at += len;
        Check(s == r.state());
    }
    r.Feed(std::string_view(stream).substr(at));
    Outcome o;
    o.state = r.state();
    if (r.state() == web::HttpReader::Failed) {
        o.status = r.Status();
        Check(o.status == 400 || o.status == 414 || o.status == 431 || o.status == 505);
        Check(!r.Reason().empty());
    } else if (r.state() == web::HttpReader::Complete) {
        const web::HttpRequest& q = r.Request();
        Check(r.Rest().size() <= stream.size());
        CheckComplete(q, stream.size() - r.Rest().size());
        o.method = q.method;
        o.target = q.target;
        o.headers = q.headers;
        o.rest = r.Rest();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::vector<size_t> cuts;
    const size_t nCuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < nCuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 9000));
    const std::string stream = fdp.ConsumeRemainingBytesAsString();
    Check(Read(stream, cuts) == Read(stream, {}));
    return 0;
}
