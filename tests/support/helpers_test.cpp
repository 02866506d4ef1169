// Text, number, path and file-line helpers.
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"

namespace {

using support::String;

TEST(HelpersNumbers, IntToText) {
    EXPECT_EQ(support::IntToText(0), "0");
    EXPECT_EQ(support::IntToText(-5), "-5");
    EXPECT_EQ(support::IntToText(1234567), "1234567");
    // The magnitude of INT32_MIN does not fit an int32_t, so a conversion that simply negates
    // first would fail here.
    EXPECT_EQ(support::IntToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(support::IntToText(INT32_MAX), "2147483647");
}

// errorPos counts from 1, and 0 means the whole text was accepted. On an error the lenient parser
// keeps the number read so far while the strict one returns 0: "12abc" gives 12 and 0 with
// position 3. If the text ends too early the position is one past its end, as 2 for "$".
// Saturation is not an error, so "2147483648" reports position 0.
TEST(HelpersNumbers, LenientAndStrictParsing) {
    struct Case {
        const char* text;
        int32_t lenient;
        int32_t strict;
        uint16_t errorPos;
    } cases[] = {
        {"12abc", 12, 0, 3},
        {" 7 ", 7, 0, 3},
        {"   42", 42, 42, 0},
        {"-5", -5, -5, 0},
        {"+8", 8, 8, 0},
        {"$1F", 31, 31, 0},
        {"-$ff", -255, -255, 0},
        {"$", 0, 0, 2},
        {"x9", 0, 0, 1},
        {"", 0, 0, 1},
        {"  ", 0, 0, 3},
        {"-", 0, 0, 2},
        {"\t1", 0, 0, 1},  // only the blank is skipped
        // Beyond 32 bits the value saturates instead of wrapping.
        {"2147483647", INT32_MAX, INT32_MAX, 0},
        {"2147483648", INT32_MAX, INT32_MAX, 0},
        {"-2147483648", INT32_MIN, INT32_MIN, 0},
        {"-99999999999999999999", INT32_MIN, INT32_MIN, 0},
        {"99999999999999999999x", INT32_MAX, 0, 21},
        {"$FFFFFFFFFF", INT32_MAX, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::TextToInt(c.text), c.lenient) << '"' << c.text << '"';
        // Starts at a value no case expects, so a parser that leaves the position unset on success
        // is caught.
        uint16_t pos = 999;
        EXPECT_EQ(support::TextToIntStrict(c.text, pos), c.strict) << '"' << c.text << '"';
        EXPECT_EQ(pos, c.errorPos) << '"' << c.text << '"';
    }
    // Every digit is collected and everything else skipped, the minus included, so the result here
    // is 123 and not negative.
    EXPECT_EQ(support::DigitsToInt("a1b2-3"), 123);
    EXPECT_EQ(support::DigitsToInt("node"), 0);
}

TEST(HelpersNumbers, HexDigitsFlagsAndRanges) {
    EXPECT_EQ(support::HexDigitValue('0'), 0);
    EXPECT_EQ(support::HexDigitValue('9'), 9);
    EXPECT_EQ(support::HexDigitValue('A'), 10);
    EXPECT_EQ(support::HexDigitValue('f'), 15);
    // 255 marks a character that is not a hex digit; valid results stay within 0 to 15.
    EXPECT_EQ(support::HexDigitValue('G'), 255);
    EXPECT_EQ(support::HexDigitValue('/'), 255);
    EXPECT_TRUE(support::BitIsSet(0x8000, 15));
    EXPECT_FALSE(support::BitIsSet(0x7FFF, 15));
    EXPECT_TRUE(support::BitIsSet(1, 0));
    // A bit number beyond the 16-bit word counts as not set, even when all the real bits are 1.
    EXPECT_FALSE(support::BitIsSet(0xFFFF, 16));
    EXPECT_TRUE(support::InRange(5, 5, 9));
    EXPECT_TRUE(support::InRange(9, 5, 9));
    EXPECT_FALSE(support::InRange(10, 5, 9));
    // Bounds in the wrong order make an empty range, which holds nothing, not even its own ends.
    EXPECT_FALSE(support::InRange(5, 9, 5));
    EXPECT_TRUE(support::IsZero(0));
    EXPECT_FALSE(support::IsZero(128));
    EXPECT_EQ(support::YesNoText(2), "yes");
    EXPECT_EQ(support::YesNoText(0), "no");
    EXPECT_EQ(support::YesNoLetter(-1), 'Y');
    EXPECT_EQ(support::YesNoLetter(0), 'N');
}

// A sum outside the type stops at the nearest limit instead of wrapping: -32767 + -3 would be
// -32770 and gives -32768. Operands of opposite sign can't overflow, so 32767 + -32768 must come
// out as exactly -1.
TEST(HelpersNumbers, SaturatingAdds) {
    struct Case16 {
        int16_t a, b, sum;
    } c16[] = {{32767, 1, 32767},    {-32768, -32768, -32768}, {5, -3, 2},
               {-32767, -3, -32768}, {32767, -32768, -1},      {-3, 3, 0}};
    for (auto c : c16) EXPECT_EQ(support::SaturatingAdd16(c.a, c.b), c.sum) << c.a << " + " << c.b;
    struct Case32 {
        int32_t a, b, sum;
    } c32[] = {{INT32_MAX, 1, INT32_MAX},
               {INT32_MIN, -1, INT32_MIN},
               {2147483600, 100, INT32_MAX},
               {10, -32768, -32758},
               {INT32_MAX, INT32_MIN, -1}};
    for (auto c : c32) EXPECT_EQ(support::SaturatingAdd32(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(HelpersText, CaseAndPadding) {
    // Only the plain letters change; the byte 0x82, above ASCII, passes through as it is.
    EXPECT_EQ(support::UpperCase("abc xyz 1\x82"), "ABC XYZ 1\x82");
    EXPECT_EQ(support::LowerCase("ABC[]@Z"), "abc[]@z");
    // Only the first letter of the whole text is raised, not that of each word, and the rest is
    // lowered. Leading digits and blanks are skipped in the search for it, as "12 monkeys" shows.
    EXPECT_EQ(support::ProperCase("JOHN SMITH"), "John smith");
    EXPECT_EQ(support::ProperCase("12 monkeys"), "12 Monkeys");
    EXPECT_EQ(support::ProperCase("123"), "123");
    EXPECT_EQ(support::ProperCase(""), "");
    EXPECT_EQ(support::PadLeft("5", '0', 2), "05");
    // The width is a minimum: longer text is not cut.
    EXPECT_EQ(support::PadLeft("123", '0', 2), "123");
    EXPECT_EQ(support::PadLeft("7", ' ', 4), "   7");
    // A NUL as the fill character means no padding at all, so the text keeps its length.
    EXPECT_EQ(support::PadLeft("7", '\0', 4), "7");
    EXPECT_EQ(support::PadLeft("", '*', 255).size(), 255u);
}

// A bare "C:" gets no backslash, because in DOS it means the current directory of the drive while
// "C:\" is the root. The two functions are therefore not exact inverses: stripping "C:\" gives
// "C:", and adding does not bring the backslash back.
TEST(HelpersPaths, Backslashes) {
    struct Case {
        const char* in;
        const char* added;
        const char* stripped;
    } cases[] = {
        {"", "", ""},
        {"C:", "C:", "C:"},
        {"C:\\", "C:\\", "C:"},
        {"C:\\DOORS\\", "C:\\DOORS\\", "C:\\DOORS"},
        {"C:\\DOORS", "C:\\DOORS\\", "C:\\DOORS"},
        {"C:\\DOORS\\\\", "C:\\DOORS\\\\", "C:\\DOORS\\"},  // only one is removed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::AddBackslash(c.in), c.added) << c.in;
        EXPECT_EQ(support::StripBackslash(c.in), c.stripped) << c.in;
    }
}

// The first argument is the console's current attribute, and its bit 7 decides what bit 7 of the
// second one means. For 0x9E a blinking console gives foreground 0x0E + 0x80 and background 1;
// otherwise the background keeps the bit and is 9.
TEST(HelpersConsole, SplitAttributeKeepsBlinkOnlyWhenTheConsoleBlinks) {
    uint8_t fg = 0, bg = 0;
    support::SplitAttributeWith(0x07, 0x1E, fg, bg);
    EXPECT_EQ(fg, 0x0E);
    EXPECT_EQ(bg, 0x01);
    support::SplitAttributeWith(0x87, 0x9E, fg, bg);  // blinking: b = 128 comes off, then back on
    EXPECT_EQ(fg, 0x8E);
    EXPECT_EQ(bg, 0x01);
    support::SplitAttributeWith(0x07, 0x9E, fg, bg);  // not blinking: bit 7 stays in the background
    EXPECT_EQ(fg, 0x0E);
    EXPECT_EQ(bg, 0x09);
    // SplitAttribute takes the console attribute from this global instead of an argument. It is
    // put back at the end so that later tests don't start with a blinking console.
    rt::textAttr = 0x87;
    support::SplitAttribute(0xCF, fg, bg);
    EXPECT_EQ(fg, 0x8F);
    EXPECT_EQ(bg, 0x04);
    rt::textAttr = 0x07;
}

TEST(HelpersMemory, BlocksComeAndGo) {
    void* block = nullptr;
    ASSERT_TRUE(support::AllocateBlock(block, 4096));
    ASSERT_NE(block, nullptr);
    // Touches the last byte, so the full size asked for has to be usable.
    static_cast<char*>(block)[4095] = 1;
    support::ReleaseBlock(block, 4096);
    EXPECT_EQ(block, nullptr);
    support::ReleaseBlock(block, 4096);  // an empty reference is left alone
    EXPECT_EQ(block, nullptr);
}

// Runs the file helpers against a temporary directory mounted as drive D:, with D:\QUOR current.
// Tests prepare and check files through host paths and call the helpers with DOS names, so the
// mapping between the two is exercised as well.
class HelpersFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/helpersTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(mkdir((root + "/quor").c_str(), 0755), 0);
        host::Settings s;
        s.drives = {{'C', "/"}, {'D', root}};
        s.programPath = root + "/quor/sploshner";
        dos::ResetState(s);
        // Drives count from 0 for A:, so 3 is D:. The helpers get relative names in most tests,
        // and those resolve against this drive and its directory.
        ASSERT_EQ(dos::SetDrive(3), 0);
        ASSERT_EQ(dos::ChangeDir("D:\\QUOR"), 0);
        // The start directory is remembered from its first use, so one left by an earlier test
        // would still name that test's directory.
        support::ResetDirectoryCache();
        rt::exitProc = nullptr;
        // A runtime error then arrives as a rt::ProgramEnded exception that a test can catch,
        // instead of ending the test process.
        rt::SetFinalExit(rt::ThrowOnExit);
        rt::SetErrorSink([](std::string_view) {});
    }
    void TearDown() override {
        // The runtime's state is global, so an exit code left by a test that ended in an error has
        // to be cleared here.
        rt::exitCode = 0;
        rt::SetErrorSink(nullptr);
        support::ResetDirectoryCache();
        dos::ResetState(host::Settings{});
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Binary mode keeps the line ends exactly as the test wrote them, which matters to the tests
    // that tell CR LF from a bare LF.
    void Put(const std::string& rel, const std::string& content) {
        std::ofstream(root + "/" + rel, std::ios::binary) << content;
    }
    std::string Get(const std::string& rel) {
        std::ifstream in(root + "/" + rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Asks the host directly, past the DOS layer, so the case of the name counts and a test can
    // tell info.1 from INFO.1.
    bool HostExists(const std::string& rel) {
        return access((root + "/" + rel).c_str(), F_OK) == 0;
    }

    std::string root;
};

TEST_F(HelpersFiles, FileExistsOnlyForFiles) {
    Put("quor/info.1", "x");
    EXPECT_TRUE(support::FileExists("INFO.1"));
    EXPECT_TRUE(support::FileExists("D:\\QUOR\\INFO.1"));
    EXPECT_FALSE(support::FileExists(""));
    EXPECT_FALSE(support::FileExists("INFO.2"));
    // A pattern is not a file name: it is refused although INFO.1 would match it.
    EXPECT_FALSE(support::FileExists("INFO.*"));
    EXPECT_FALSE(support::FileExists("D:\\QUOR"));
    EXPECT_FALSE(support::FileExists("D:\\NONE\\INFO.1"));
}

TEST_F(HelpersFiles, ProgramAndStartDirectoriesAreUpperCasedAndCached) {
    EXPECT_EQ(support::StartDirectory(), "D:\\QUOR");
    EXPECT_EQ(support::ProgramDirectory(), "D:\\QUOR");
    // The start directory was cached by the call above, so leaving it changes nothing until the
    // cache is reset. After that it is read anew as the root, which keeps its backslash.
    ASSERT_EQ(dos::ChangeDir("D:\\"), 0);
    EXPECT_EQ(support::StartDirectory(), "D:\\QUOR");
    support::ResetDirectoryCache();
    EXPECT_EQ(support::StartDirectory(), "D:\\");
}

// Lines count from 1. An empty result stands both for an empty line and for one that can't be
// read, such as a number out of range or a missing file, so a caller can't tell these apart. A
// last line without a line end still counts.
TEST_F(HelpersFiles, ReadLineN) {
    Put("quor/two.txt", "first\r\nsecond\r\n");
    Put("quor/blank2.txt", "first\r\n\r\nthird");
    Put("quor/open.txt", "a\r\nlast");
    struct Case {
        int32_t n;
        const char* file;
        const char* line;
    } cases[] = {
        {1, "TWO.TXT", "first"},    {2, "TWO.TXT", "second"},
        {3, "TWO.TXT", ""},         {0, "TWO.TXT", ""},
        {-1, "TWO.TXT", ""},        {2, "BLANK2.TXT", ""},
        {3, "BLANK2.TXT", "third"}, {2, "OPEN.TXT", "last"},
        {1, "NONE.TXT", ""},        {1, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(support::ReadLineN(c.n, c.file), c.line) << c.n << " " << c.file;
}

// An unfinished last line counts, but a blank line at the end does not: "a", "b" and an empty line
// give 2. A bare LF ends a line just as CR LF does.
TEST_F(HelpersFiles, CountLines) {
    Put("quor/ab.txt", "a\r\nb\r\n");
    Put("quor/empty.txt", "");
    Put("quor/open.txt", "a\r\nb");
    Put("quor/trail.txt", "a\r\nb\r\n\r\n");
    Put("quor/lf.txt", "a\nb\nc\n");
    EXPECT_EQ(support::CountLines("AB.TXT"), 2);
    EXPECT_EQ(support::CountLines("EMPTY.TXT"), 0);
    EXPECT_EQ(support::CountLines("OPEN.TXT"), 2);
    EXPECT_EQ(support::CountLines("TRAIL.TXT"), 2);
    EXPECT_EQ(support::CountLines("LF.TXT"), 3);
    EXPECT_EQ(support::CountLines("NONE.TXT"), 0);
    EXPECT_EQ(support::CountLines(""), 0);
}

TEST_F(HelpersFiles, AppendLineCreatesAppendsAndStartsFresh) {
    support::AppendLine("LOGNOW.TXT", "one", false);  // a missing file is created
    support::AppendLine("LOGNOW.TXT", "two", false);
    EXPECT_EQ(Get("quor/LOGNOW.TXT"), "one\r\ntwo\r\n");
    Put("quor/info.1", "old\r\nlines\r\n");
    support::AppendLine("INFO.1", "new", true);  // replaces the file under its own host name
    EXPECT_EQ(Get("quor/info.1"), "new\r\n");
    // On a host that tells case apart, a careless rewrite would leave a second file beside info.1.
    EXPECT_FALSE(HostExists("quor/INFO.1"));
    support::AppendLine("FRESH.TXT", "only", true);
    EXPECT_EQ(Get("quor/FRESH.TXT"), "only\r\n");
    // An empty name is ignored; an error would come as an exception and fail the test.
    support::AppendLine("", "ignored", true);
}

TEST_F(HelpersFiles, AppendLineIntoAMissingDirectoryEndsWithError3) {
    try {
        support::AppendLine("D:\\NONE\\LOG.TXT", "x", false);
        FAIL() << "no error";
    } catch (const rt::ProgramEnded& e) {
        // DOS error 3 is "path not found", and the runtime ends the program with it as the exit
        // code.
        EXPECT_EQ(e.code, 3);
    }
}

TEST_F(HelpersFiles, DeleteMatchingDeletesEveryMatchWhateverItsAttributes) {
    Put("quor/node1.cfg", "");
    Put("quor/NODE2.CFG", "");
    Put("quor/.node3.cfg", "");
    Put("quor/node1.txt", "");
    // Its name fits the pattern, so only its being a directory can save it.
    ASSERT_EQ(mkdir((root + "/quor/node4.cfg").c_str(), 0755), 0);
    support::DeleteMatching("D:\\QUOR\\*NODE?.CFG");
    EXPECT_FALSE(HostExists("quor/node1.cfg"));
    EXPECT_FALSE(HostExists("quor/NODE2.CFG"));
    EXPECT_FALSE(HostExists("quor/.node3.cfg"));  // hidden, deleted all the same
    EXPECT_TRUE(HostExists("quor/node1.txt"));
    EXPECT_TRUE(HostExists("quor/node4.cfg"));   // a directory is not a file to delete
    support::DeleteMatching("MISSING.TXT");      // nothing to do
    support::DeleteMatching("D:\\NONE\\*.TXT");  // nor in a directory that is not there
    // A plain lower-case name without drive or wildcard works too, and is looked up in the current
    // directory.
    support::DeleteMatching("node1.txt");
    EXPECT_FALSE(HostExists("quor/node1.txt"));
}

}  // namespace
