// The web console's HTTP: a GET-only HTTP/1.1 (and 1.0) request reader with hard limits, and
// the responses.
//
// A request is its request line and headers only: no body is taken (a Content-Length other than
// 0 or any Transfer-Encoding is refused), so a request ends at its empty line. Nothing is
// percent-decoded anywhere: a target that would need it is refused by the server (SafeTarget).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

constexpr size_t MaxRequestBytes = 8192;  // request line and headers with their line ends
constexpr size_t MaxHeaderLines = 100;

struct HttpRequest {
    std::string method;    // a token; which methods are served is the server's business
    std::string target;    // as sent
    std::string path;      // the target before the first '?'
    std::string query;     // after it, without the '?'
    int minorVersion = 1;  // HTTP/1.<minor>: 0 or 1
    // In order, names as sent, values with the white space around them trimmed.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header (the name compared ignoring ASCII case); empty when absent.
    std::string_view Header(std::string_view name) const;
    bool Has(std::string_view name) const;
    // The name occurs more than once.
    bool Repeated(std::string_view name) const;
};

class HttpReader {
public:
    enum State { Incomplete, Complete, Failed };

    // Takes the next bytes read from the connection. However the bytes are cut into calls, the
    // outcome is the same. Once Complete, further bytes are kept with Rest(); once Failed, they
    // are dropped.
    State Feed(std::string_view bytes);
    State state() const { return state_; }

    // Complete: the request, and the bytes that came after its empty line.
    const HttpRequest& Request() const { return request_; }
    const std::string& Rest() const { return rest_; }
    // Failed: the status to answer with (400, 414, 431 or 505) and a short reason for the log.
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }

private:
    State Fail(int status, std::string reason);
    bool TakeLine(std::string_view line);  // false when it failed the request
    bool TakeRequestLine(std::string_view line);
    bool TakeHeaderLine(std::string_view line);
    bool Finish();

    State state_ = Incomplete;
    std::string buffer_;
    size_t lineStart_ = 0;  // where the line being read starts in buffer_
    size_t scanned_ = 0;    // buffer_ before this holds no line end after lineStart_
    bool haveRequestLine_ = false;
    HttpRequest request_;
    std::string rest_;
    int status_ = 0;
    std::string reason_;
};

// A whole response: the status line (with its reason phrase), the Content-Type when given, the
// Content-Length (not for 1xx), the extra headers, the empty line and the body. A CR, LF or NUL
// in a header's name or value is dropped: it could end the header and start another.
std::string HttpResponse(int status, std::string_view contentType, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
// The same without the body, for one contentLength bytes long that is sent after it (a file).
std::string HttpHead(int status, std::string_view contentType, size_t contentLength,
                     const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
// The reason phrase of a status the console answers with; empty for others.
std::string_view ReasonPhrase(int status);

// A target the server may look at without decoding anything: it starts with '/' and has no '%',
// no '\\', no "..", no "//" and no byte below 0x21 or from 0x7f up.
bool SafeTarget(std::string_view target);

// Header names, and the tokens of Upgrade and Connection, compare ignoring ASCII case.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The comma-separated items of a header's value, white space around each trimmed, empty ones
// left out.
std::vector<std::string_view> HeaderItems(std::string_view value);

}  // namespace web
