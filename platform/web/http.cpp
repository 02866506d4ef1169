/*
 * Parses an HTTP request head that arrives in arbitrary pieces, and builds response heads and
 * whole responses as strings. Feed collects bytes in buffer_, cuts them into lines and passes each
 * to TakeLine, which fills request_; the empty line after the headers leads to Finish, which
 * checks the rules that need the whole header list. A broken rule goes through Fail, which fixes
 * the status and reason for good. The free functions keep no state, and the name comparison and
 * trimming serve both the reader and its callers.
 */
#include "platform/web/http.h"

#include <algorithm>
#include <cstdint>

namespace web {

// Folds only A-Z, so the result does not depend on the locale and bytes from 0x80 up must match
// exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// RFC 9110's tchar.
bool TokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // The string_view leaves out the literal's closing NUL; looping over the bare literal would
    // make '\0' a token character.
    for (char t : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == t) return true;
    return false;
}

bool Token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!TokenChar(c)) return false;
    return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Dropping the line ends joins what they separated: the value "a\r\nB: c" goes out as "aB: c",
// still inside one header.
void AppendHeaderText(std::string& out, std::string_view text) {
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
}

}  // namespace

// The view points into headers, so it lasts only as long as the request and its list stay
// unchanged. An absent header and one with an empty value look alike here; Has tells them apart.
std::string_view HttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (SameIgnoringCase(n, name)) return v;
    return {};
}

bool HttpRequest::Has(std::string_view name) const {
    for (const auto& h : headers)
        if (SameIgnoringCase(h.first, name)) return true;
    return false;
}

bool HttpRequest::Repeated(std::string_view name) const {
    int seen = 0;
    for (const auto& h : headers)
        if (SameIgnoringCase(h.first, name) && ++seen > 1) return true;
    return false;
}

// Frees buffer_, so any line view cut from it dangles afterwards: the Take functions must return
// false at once, and Feed must not go on with its loop.
HttpReader::State HttpReader::Fail(int status, std::string reason) {
    state_ = Failed;
    status_ = status;
    reason_ = std::move(reason);
    buffer_.clear();
    buffer_.shrink_to_fit();
    return state_;
}

HttpReader::State HttpReader::Feed(std::string_view bytes) {
    if (state_ == Complete) {
        rest_.append(bytes);
        return state_;
    }
    if (state_ == Failed) return state_;
    buffer_.append(bytes);
    // Each decision is taken at the first byte that settles it, so it does not depend on how
    // the bytes were cut: a line is judged at its LF, the limit at the byte past it.
    for (;;) {
        // The search resumes at scanned_, so bytes already searched are not read again, while the
        // line itself starts at lineStart_. After "GET / HT" arrives alone, scanned_ is 8 and
        // lineStart_ is still 0, so the next LF yields the whole line.
        size_t lf = buffer_.find('\n', scanned_);
        if (lf == std::string::npos) break;
        // An LF at index 8191 ends a request of exactly 8192 bytes and is accepted. One further on
        // leaves the loop, and the size check below fails the request.
        if (lf + 1 > MaxRequestBytes) break;
        std::string_view line(buffer_.data() + lineStart_, lf - lineStart_);
        // One CR before the LF is removed, and a bare LF ends a line as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lineStart_ = scanned_ = lf + 1;
        // Only after the request line does an empty line end the request. An empty first line goes
        // to TakeLine and fails with 400 for having no spaces.
        if (haveRequestLine_ && line.empty()) {
            // What follows the empty line is copied out before buffer_ is released. It does not
            // count towards the limit, since this return comes before the size check. Finish reads
            // only request_, so it can run with the buffer gone.
            rest_ = buffer_.substr(lf + 1);
            buffer_.clear();
            buffer_.shrink_to_fit();
            Finish();
            return state_;
        }
        if (!TakeLine(line)) return state_;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() > MaxRequestBytes) {
        // The status tells which part was too long: 414 while no line end has been seen within the
        // limit, 431 once the request line has been taken.
        if (!haveRequestLine_) return Fail(414, "request line longer than 8192 bytes");
        return Fail(431, "request headers longer than 8192 bytes");
    }
    return state_;
}

bool HttpReader::TakeLine(std::string_view line) {
    if (!haveRequestLine_) {
        haveRequestLine_ = true;
        return TakeRequestLine(line);
    }
    return TakeHeaderLine(line);
}

bool HttpReader::TakeRequestLine(std::string_view line) {
    // Exactly two spaces are allowed. "GET / HTTP/1.1" gives sp1 = 3 and sp2 = 5, so the target is
    // the one byte between them; a doubled space before the target makes three and is refused.
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        Fail(400, "request line is not METHOD TARGET VERSION");
        return false;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!Token(method)) {
        Fail(400, "method is not a token");
        return false;
    }
    if (target.empty()) {
        Fail(400, "empty target");
        return false;
    }
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative.
    for (char c : target)
        if (uint8_t(c) < 0x21 || uint8_t(c) >= 0x7f) {
            Fail(400, "target byte outside visible ASCII");
            return false;
        }
    // The form is checked before the number, so "HTTP/11" is a malformed request (400), while
    // "HTTP/2.0" and "HTTP/1.2" are well formed but not supported (505).
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !Digit(version[5]) ||
        version[6] != '.' || !Digit(version[7])) {
        Fail(400, "no HTTP version");
        return false;
    }
    if (version[5] != '1' || version[7] > '1') {
        Fail(505, "HTTP version other than 1.0 and 1.1");
        return false;
    }
    request_.method = method;
    request_.target = target;
    // Only the first '?' splits: "/a?b?c" gives the path "/a" and the query "b?c". Without one,
    // substr(0, npos) takes the whole target as the path.
    size_t q = target.find('?');
    request_.path = target.substr(0, q);
    request_.query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    request_.minorVersion = version[7] - '0';
    return true;
}

bool HttpReader::TakeHeaderLine(std::string_view line) {
    // front() needs a non-empty line, which Feed ensures by handling the empty line itself. A
    // leading blank would continue the previous header's value, and such folding is refused.
    if (Blank(line.front())) {
        Fail(400, "folded header line");
        return false;
    }
    // Checked before the line is added, so the 100th header is stored and the 101st fails.
    if (request_.headers.size() == MaxHeaderLines) {
        Fail(431, "more than 100 header lines");
        return false;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        Fail(400, "header line without ':'");
        return false;
    }
    std::string_view name = line.substr(0, colon);
    if (name.empty()) {
        Fail(400, "header line without a name");
        return false;
    }
    // Token would refuse this name too; testing it first gives the log a more exact reason.
    if (Blank(name.back())) {
        Fail(400, "white space before ':'");
        return false;
    }
    if (!Token(name)) {
        Fail(400, "header name is not a token");
        return false;
    }
    // Trimmed first, so blanks at the ends are not part of the value; a tab inside it is allowed,
    // and so are bytes from 0x80 up.
    std::string_view value = Trimmed(line.substr(colon + 1));
    for (char c : value)
        if ((uint8_t(c) < 0x20 && c != '\t') || uint8_t(c) == 0x7f) {
            Fail(400, "control byte in a header value");
            return false;
        }
    request_.headers.emplace_back(name, value);
    return true;
}

// Runs once all headers are in, because a missing or repeated Host cannot be judged from a single
// line. Feed ignores the result and returns state_, which is set here or by Fail.
bool HttpReader::Finish() {
    if (request_.Repeated("Host")) {
        Fail(400, "Host given twice");
        return false;
    }
    if (request_.minorVersion == 1 && !request_.Has("Host")) {
        Fail(400, "HTTP/1.1 request without Host");
        return false;
    }
    if (request_.Has("Transfer-Encoding")) {
        Fail(400, "request with a body (Transfer-Encoding)");
        return false;
    }
    // Looks at each Content-Length line, not just the first, and compares text: "0" passes, while
    // "00" or an empty value is refused.
    for (const auto& [name, value] : request_.headers)
        if (SameIgnoringCase(name, "Content-Length") && value != "0") {
            Fail(400, "request with a body (Content-Length)");
            return false;
        }
    state_ = Complete;
    return true;
}

std::string_view ReasonPhrase(int status) {
    switch (status) {
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 414: return "URI Too Long";
        case 421: return "Misdirected Request";
        case 426: return "Upgrade Required";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return {};
    }
}

// The items are views into value's storage, which must outlive them. For "a, ,b" the rounds see
// "a", a blank that trims to nothing and is skipped, then "b", where no comma is left and the loop
// ends.
std::vector<std::string_view> HeaderItems(std::string_view value) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t comma = std::min(value.find(','), value.size());
        if (std::string_view item = Trimmed(value.substr(0, comma)); !item.empty())
            out.push_back(item);
        if (comma == value.size()) return out;
        value.remove_prefix(comma + 1);
    }
}

std::string HttpResponse(int status, std::string_view contentType, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    return HttpHead(status, contentType, body.size(), extraHeaders) + std::string(body);
}

std::string HttpHead(int status, std::string_view contentType, size_t contentLength,
                     const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    // The space after the status stays even when ReasonPhrase has no text for it.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out += ReasonPhrase(status);
    out += "\r\n";
    auto header = [&](std::string_view name, std::string_view value) {
        AppendHeaderText(out, name);
        out += ": ";
        AppendHeaderText(out, value);
        out += "\r\n";
    };
    if (!contentType.empty()) header("Content-Type", contentType);
    if (status >= 200) header("Content-Length", std::to_string(contentLength));
    for (const auto& [name, value] : extraHeaders) header(name, value);
    out += "\r\n";
    return out;
}

// The rules cover the whole target, query included: "/a?x=.." is refused just as "/../a" is.
bool SafeTarget(std::string_view target) {
    if (target.empty() || target[0] != '/') return false;
    if (target.find("..") != std::string_view::npos || target.find("//") != std::string_view::npos)
        return false;
    for (char c : target)
        if (c == '%' || c == '\\' || uint8_t(c) < 0x21 || uint8_t(c) >= 0x7f) return false;
    return true;
}

}  // namespace web
