// The table of caller-line kinds: every row is reached as the sysop writes it, the lists the
// sysop is shown come from the rows, and the charset a kind gets by default.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/host/line.h"
#include "platform/host/line_kinds.h"
#include "platform/host/settings.h"

namespace {

using host::LineCharset;
using host::LineKind;

// A form with each upper-case placeholder (N, HOST, PATH) replaced by text no opener accepts,
// so that opening it fails at once and in the kind's own words.
std::string Unopenable(const std::string& form) {
    std::string out;
    for (size_t i = 0; i < form.size();) {
        if (std::isupper(static_cast<unsigned char>(form[i]))) {
            while (i < form.size() && std::isupper(static_cast<unsigned char>(form[i]))) ++i;
            out += "/no/such";
        } else {
            out += form[i++];
        }
    }
    return out;
}

// Each form with an argument reaches its own kind's opener: the error is that kind's, never an
// unknown kind. (A form without one would open the real stdin or a pty, so those are checked
// by what they refuse below.)
TEST(LineKinds, EveryFormWithAnArgumentReachesItsOpener) {
    int tried = 0;
    for (const LineKind& k : host::LineKinds()) {
        for (const char* form : k.forms) {
            if (!form || std::string(form).find(':') == std::string::npos) continue;
            const std::string setting = Unopenable(form);
            std::string error;
            EXPECT_EQ(host::OpenLine(setting, error), nullptr) << setting;
            EXPECT_EQ(error.find("unknown"), std::string::npos) << setting << ": " << error;
            EXPECT_NE(error.find("line \"" + setting + "\""), std::string::npos) << error;
            ++tried;
        }
    }
    EXPECT_GE(tried, 5);  // fd:N, fd:R:W, listen, connect, tty
}

// The argument rule of a row: a kind written without its argument, or with one it does not
// take, is no kind; an unknown option is named before an unknown kind.
TEST(LineKinds, ArgumentRuleAndOrderOfErrors) {
    struct Case {
        const char* setting;
        const char* mentions;
    } cases[] = {
        {"tty", "unknown kind"},
        {"stdio:1", "unknown kind"},
        {"pty:/dev/ptmx", "unknown kind"},
        {"modem,telnet", "unknown kind"},
        {"modem,fast", "unknown option \"fast\""},
        {"tty:/no/such,fast", "unknown option"},
        {"", "unknown kind"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(host::OpenLine(c.setting, error), nullptr) << c.setting;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.setting << ": " << error;
    }
}

// The lists the sysop sees name every form of every row a sysop may write, in the table's
// order, and never the tests' in-memory line.
TEST(LineKinds, ListsShownToTheSysopComeFromTheRows) {
    std::string unknown;
    ASSERT_EQ(host::OpenLine("modem", unknown), nullptr);
    host::Settings s;
    std::string refused;
    ASSERT_FALSE(host::ApplySetting(s, "com2.line", "memory:x", refused));

    EXPECT_EQ(host::LineKindForms(", ", " or "),
              "stdio, fd:N, fd:R:W, listen:HOST:PORT, connect:HOST:PORT, pty or tty:PATH");
    // The messages quote the setting first; their lists are in the brackets at the end.
    unknown = unknown.substr(unknown.rfind('('));
    refused = refused.substr(refused.rfind('('));
    for (const std::string& list : {unknown, refused, host::LineKindForms(" | ", " | ")}) {
        size_t at = 0;
        for (const LineKind& k : host::LineKinds()) {
            if (!k.forms[0]) {
                EXPECT_EQ(list.find(k.name), std::string::npos) << list;
                continue;
            }
            for (const char* form : k.forms) {
                if (!form) continue;
                size_t found = list.find(form, at);
                EXPECT_NE(found, std::string::npos) << form << " missing or out of order: " << list;
                if (found != std::string::npos) at = found;
            }
        }
    }
}

// The charset a line gets: what the setting names, else auto on TCP and CP437 elsewhere; the
// telnet choice passes through untouched.
TEST(LineKinds, CharsetDecidedFromSettingAndConnection) {
    struct Case {
        LineCharset named;
        bool tcp;
        bool utf8, probe;
    } cases[] = {
        {LineCharset::Default, true, false, true}, {LineCharset::Default, false, false, false},
        {LineCharset::Auto, false, false, true},   {LineCharset::Cp437, true, false, false},
        {LineCharset::Utf8, true, true, false},    {LineCharset::Utf8, false, true, false},
    };
    for (const Case& c : cases) {
        for (bool telnet : {false, true}) {
            host::LineRequest r;
            r.charset = c.named;
            r.options.telnet = telnet;
            r.options.utf8 = !c.utf8;  // what was there before is not kept
            r.options.probeCharset = !c.probe;
            const host::LineOptions o = r.Decided(c.tcp);
            EXPECT_EQ(o.utf8, c.utf8) << int(c.named) << " tcp " << c.tcp;
            EXPECT_EQ(o.probeCharset, c.probe) << int(c.named) << " tcp " << c.tcp;
            EXPECT_EQ(o.telnet, telnet);
        }
    }
}

}  // namespace
