#include "hostlink/colorcodes.h"

namespace hostlink {

namespace {

// The ^P code a host colour character stands for; nullptr when it is not a code, "" for the
// codes the host game uses for something we have no colour for (B: dropped).
const char* CodeFor(char c) {
    switch (c) {
        // clang-format off
        case '1': return "\x10" "F1";
        case '2': return "\x10" "F2";
        case '3': return "\x10" "F3";
        case '4': return "\x10" "F4";
        case '5': return "\x10" "F5";
        case '6': return "\x10" "F6";
        case '7': return "\x10" "F7";
        case '8': return "\x10" "F8";
        case '9': return "\x10" "F9";
        case '0': return "\x10" "FA";
        case '!': return "\x10" "FB";
        case '@': return "\x10" "FC";
        case '#': return "\x10" "FD";
        case '$': return "\x10" "FE";
        case '%': return "\x10" "FF";
        // clang-format on
        case 'B':
        case 'b': return "";
        default: return nullptr;
    }
}

}  // namespace

rt::String TranslateColorCodes(std::string_view text) {
    if (text.find('`') == std::string_view::npos) return rt::String(text);
    rt::String out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '`' && i + 1 < text.size()) {
            if (const char* code = CodeFor(text[i + 1])) {
                out += code;
                ++i;
                continue;
            }
        }
        // Not a code: the backtick stays and the next character is looked at on its own, so a
        // second backtick can still start one.
        out += c;
    }
    return out;
}

}  // namespace hostlink
