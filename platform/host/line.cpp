#include "platform/host/line.h"

#include <vector>

#include "platform/host/line_kinds.h"

namespace host {

uint32_t lineEvents = 0;

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

// The kind's row when the setting writes it as the row says (with an argument or without).
const LineKind* KindOf(const LineRequest& r) {
    const LineKind* kind = FindLineKind(r.kind);
    if (!kind) return nullptr;
    if (kind->arg == LineArg::None && !r.arg.empty()) return nullptr;
    if (kind->arg == LineArg::Required && r.arg.empty()) return nullptr;
    return kind;
}

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& setting, std::string& error) {
    std::vector<std::string> parts = Split(setting, ',');
    LineRequest r;
    r.setting = setting;
    r.kind = parts[0];
    if (size_t colon = r.kind.find(':'); colon != std::string::npos) {
        r.arg = r.kind.substr(colon + 1);
        r.kind = r.kind.substr(0, colon);
    }
    const LineKind* kind = KindOf(r);
    r.options.telnet = kind && kind->telnet;
    for (size_t i = 1; i < parts.size(); ++i) {
        r.anyOption = true;
        if (parts[i] == "utf8" || parts[i] == "charset=utf8") {
            r.charset = LineCharset::Utf8;
        } else if (parts[i] == "charset=cp437") {
            r.charset = LineCharset::Cp437;
        } else if (parts[i] == "charset=auto") {
            r.charset = LineCharset::Auto;
        } else if (parts[i] == "telnet") {
            r.options.telnet = true;
        } else if (parts[i] == "raw") {
            r.options.telnet = false;
        } else {
            error = r.Error("unknown option \"" + parts[i] +
                            "\" (telnet, raw, utf8, charset=auto|cp437|utf8)");
            return nullptr;
        }
    }
    if (!kind) {
        error = r.Error("unknown kind (" + LineKindForms(", ", ", ") + ")");
        return nullptr;
    }
    return kind->open(r, error);
}

}  // namespace host
