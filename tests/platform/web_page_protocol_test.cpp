// What the web console says to its page (JSON) and what it takes from it (keys, redraws).
#include "platform/web/page_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using web::PageMessage;

TEST(WebJson, StringsEscapeControlsAndReplaceBrokenUtf8) {
    struct Case {
        std::string in;
        // Some literals are split in two, as before the "A" below: a hex escape takes every hex
        // digit that follows, so "\x98A" would be read as one escape.
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"Mab Quill", R"("Mab Quill")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"\x01\x1b[2J\n\r\t\x7f", R"("\u0001\u001b[2J\u000a\u000d\u0009\u007f")"},
        {"a\0b"s, R"("a\u0000b")"},
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\"\\u0085\\u009b\xc2\xa0\""},  // C1 escaped, NBSP kept
        {"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa", "\"\\u2028|\\u2029|\xe2\x80\xaa\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
        // Ill-formed: each maximal part that could have begun a character is one U+FFFD.
        {"\x80", "\"\xef\xbf\xbd\""},
        {"a\xc3", "\"a\xef\xbf\xbd\""},
        {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
        {"\xf0\x9f\x98"
         "A",
         "\"\xef\xbf\xbd"
         "A\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
        {"\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xff\xfe\"", "\"\xef\xbf\xbd\xef\xbf\xbd\\\"\""},
        {"\xc3\"", "\"\xef\xbf\xbd\\\"\""},  // the quote that cut the sequence is still escaped
    };
    for (const auto& c : cases) EXPECT_EQ(web::JsonString(c.in), c.json) << c.in;
}

TEST(WebJson, NodeListRecordingsAndGone) {
    std::vector<web::NodeListEntry> nodes(3);
    nodes[0].info = {7, "Odd \"Name\"\x1b[31m", "FOSSIL", -5};
    nodes[0].idleSeconds = 3;
    nodes[1].info = {1, "Mab Quill", "UART", 3540};
    nodes[1].idleSeconds = 12;
    nodes[2].info = {3, "caf\xc3\xa9\x9b", "local", 0};
    nodes[2].idleSeconds = -1;
    EXPECT_EQ(web::NodeListJson(nodes),
              "{\"nodes\":["
              "{\"node\":1,\"caller\":\"Mab Quill\",\"device\":\"UART\",\"left\":3540,\"idle\":12},"
              "{\"node\":3,\"caller\":\"caf\xc3\xa9?\",\"device\":\"local\",\"left\":0,\"idle\":0},"
              "{\"node\":7,\"caller\":\"Odd \\\"Name\\\"?[31m\",\"device\":\"FOSSIL\",\"left\":0,"
              "\"idle\":3}]}");
    EXPECT_EQ(web::NodeListJson({}), "{\"nodes\":[]}");

    // Seconds are rounded to three decimals and lose trailing zeros: 1.23456 becomes 1.235 and
    // 7200.0004 becomes 7200. An empty date stays in the output as an empty string, so its key is
    // still there.
    std::vector<web::Recording> recordings = {
        {"node1-20270102-211500.cast", 1, "2027-01-02 21:15:00", 12345, 62.5},
        {"node2-20270102-211400.cast", 2, "2027-01-02 21:14:00", 80, 0},
        {"node3-20270102-211300-2.cast", 3, "", 9, 1.23456},
        {"node4-20270102-211200.cast", 4, "2027-01-02 21:12:00", 9, 7200.0004},
    };
    EXPECT_EQ(web::RecordingsJson(recordings),
              "{\"recordings\":["
              "{\"name\":\"node1-20270102-211500.cast\",\"node\":1,\"date\":\"2027-01-02 "
              "21:15:00\",\"bytes\":12345,\"seconds\":62.5},"
              "{\"name\":\"node2-20270102-211400.cast\",\"node\":2,\"date\":\"2027-01-02 "
              "21:14:00\",\"bytes\":80,\"seconds\":0},"
              "{\"name\":\"node3-20270102-211300-2.cast\",\"node\":3,\"date\":\"\",\"bytes\":9,"
              "\"seconds\":1.235},"
              "{\"name\":\"node4-20270102-211200.cast\",\"node\":4,\"date\":\"2027-01-02 "
              "21:12:00\",\"bytes\":9,\"seconds\":7200}]}");
    EXPECT_EQ(web::RecordingsJson({}), "{\"recordings\":[]}");
    EXPECT_EQ(web::GoneJson(12), "{\"gone\":12}");
}

TEST(WebPageMessage, KeysAndRedrawParsedEverythingElseInvalid) {
    struct Case {
        std::string text;
        PageMessage::Kind kind;
        // Invalid rows expect node 0 and no data, so a message refused late, such as one with 1025
        // bytes of keys, must leave no half-parsed node number behind.
        int node;
        std::string data;
    } cases[] = {
        {"keys 1 a", PageMessage::Keys, 1, "a"},
        {"keys 255 \x1b[21~", PageMessage::Keys, 255, "\x1b[21~"},
        {"keys 10  ", PageMessage::Keys, 10, " "},
        {"keys 2 a b\x03", PageMessage::Keys, 2, "a b\x03"},
        {"keys 3 \0"s, PageMessage::Keys, 3, "\0"s},
        {"keys 4 " + std::string(1024, 'k'), PageMessage::Keys, 4, std::string(1024, 'k')},
        {"redraw 9", PageMessage::Redraw, 9, ""},
        {"redraw 200", PageMessage::Redraw, 200, ""},
        {"keys 4 " + std::string(1025, 'k'), PageMessage::Invalid, 0, ""},
        {"keys 1 ", PageMessage::Invalid, 0, ""},
        {"keys 1", PageMessage::Invalid, 0, ""},
        {"keys 0 a", PageMessage::Invalid, 0, ""},
        {"keys 256 a", PageMessage::Invalid, 0, ""},
        {"keys 1000 a", PageMessage::Invalid, 0, ""},
        {"keys 01 a", PageMessage::Invalid, 0, ""},
        {"keys +1 a", PageMessage::Invalid, 0, ""},
        {"keys -1 a", PageMessage::Invalid, 0, ""},
        {"keys  1 a", PageMessage::Invalid, 0, ""},
        {"keys\t1 a", PageMessage::Invalid, 0, ""},
        {"keys x a", PageMessage::Invalid, 0, ""},
        {"Keys 1 a", PageMessage::Invalid, 0, ""},
        {"redraw 9 ", PageMessage::Invalid, 0, ""},
        {"redraw 0", PageMessage::Invalid, 0, ""},
        {"redraw 256", PageMessage::Invalid, 0, ""},
        {"redraw", PageMessage::Invalid, 0, ""},
        {"redraw ", PageMessage::Invalid, 0, ""},
        {"redraw 1\n", PageMessage::Invalid, 0, ""},
        {"", PageMessage::Invalid, 0, ""},
        {"{\"keys\":1}", PageMessage::Invalid, 0, ""},
    };
    // One space follows "keys" and one the number; everything after that is data, byte for byte.
    // So "keys 10  " is node 10 and a single space, and "keys 2 a b\x03" keeps both its space and
    // its Ctrl-C. Node numbers run from 1 to 255 with no sign or leading zero, and keys carry 1 to
    // 1024 bytes.
    for (const auto& c : cases) {
        PageMessage m = web::ParsePageMessage(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.text;
        EXPECT_EQ(m.node, c.node) << c.text;
        EXPECT_EQ(m.data, c.data) << c.text;
    }
}

// The parser lets \x03 through, as the table above shows; KeysForNode is the step that removes it,
// so keys have to pass through it on their way to a node. Other control bytes stay: \x02, \x04 and
// the ESC that starts an arrow key.
TEST(WebPageMessage, CtrlCNeverReachesANode) {
    EXPECT_EQ(web::KeysForNode("a\x03"
                               "b\x03\x03"),
              "ab");
    // Input of nothing but Ctrl-C leaves an empty string, so a caller can end up with no keys to
    // send.
    EXPECT_EQ(web::KeysForNode("\x03"), "");
    EXPECT_EQ(web::KeysForNode("\x1b[A\x02\x04"), "\x1b[A\x02\x04");
}

}  // namespace
