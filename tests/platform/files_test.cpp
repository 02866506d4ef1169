// Checked file I/O: DOS text-file semantics, record files, and failures ending the program with
// the error number as exit code.
#include "platform/runtime/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "tests/support/file_size_limit.h"

namespace {

std::vector<std::string> reports;
void CollectReport(std::string_view line) { reports.emplace_back(line); }

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/filesTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        host::Settings s;
        s.drives = {{'C', "/"}, {'D', root}};
        dos::ResetState(s);
        ASSERT_EQ(dos::SetDrive(3), 0);
        reports.clear();
        rt::exitProc = nullptr;
        rt::SetFinalExit(rt::ThrowOnExit);
        rt::SetErrorSink(CollectReport);
        rt::fileMode = 2;
    }
    void TearDown() override {
        rt::exitCode = 0;
        rt::SetErrorSink(nullptr);
        rt::IOResult();
        dos::ResetState(host::Settings{});
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void Put(const std::string& name, const std::string& content) {
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
    std::string Get(const std::string& name) {
        std::ifstream in(root + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs body and returns the exit code it ended the program with, or -1 if it did not.
    static int ExitCodeOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const rt::ProgramEnded& e) {
            return e.code;
        }
        return -1;
    }
    static std::vector<std::string> Lines(std::string_view name) {
        rt::TextFile f;
        f.Assign(name);
        f.Reset();
        std::vector<std::string> lines;
        while (!f.Eof()) lines.push_back(f.ReadLn().str());
        f.Close();
        return lines;
    }

    std::string root;
};

TEST_F(Files, TextLinesEndAtCrLfLfOrCrAndTheTextAtCtrlZ) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},
        {"one\rtwo\r\n\r\nfour", {"one", "two", "", "four"}},
        {"one\r\ntwo\x1Ahidden\r\n", {"one", "two"}},
        {"\x1A", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Put("T.TXT", c.content);
        EXPECT_EQ(Lines("t.txt"), c.lines) << testing::PrintToString(c.content);
    }
}

TEST_F(Files, LongLinesAreCutAndTheRestSkipped) {
    std::string longLine(300, 'x');
    longLine[254] = 'E';
    longLine[255] = 'Z';
    Put("LONG.TXT", longLine + "\r\nnext\r\n");
    rt::TextFile f;
    f.Assign("LONG.TXT");
    f.Reset();
    rt::String first = f.ReadLn();
    EXPECT_EQ(first.size(), 255u);
    EXPECT_EQ(first[254], 'E');
    rt::ShortString<4> small;
    f.ReadLn(small);
    EXPECT_EQ(small.view(), "next");
    EXPECT_TRUE(f.Eof());
    f.Close();
}

TEST_F(Files, RewriteWritesCrLfAndAppendGoesAfterTheOldEnd) {
    rt::TextFile f;
    f.Assign("OUT.TXT");
    f.Rewrite();
    f.WriteLn("first");
    f.Write("se");
    f.WriteLn("cond");
    f.Close();
    EXPECT_EQ(Get("OUT.TXT"), "first\r\nsecond\r\n");

    Put("OLD.TXT", "kept\r\n\x1A");  // an editor's ^Z end marker is replaced, not written after
    f.Assign("OLD.TXT");
    f.Append();
    f.WriteLn("added");
    f.Close();
    EXPECT_EQ(Get("OLD.TXT"), "kept\r\nadded\r\n");
}

TEST_F(Files, RecordFilesReadAndWriteWholeRecords) {
    Put("PLAYER.DAT", std::string(4, 'a') + std::string(4, 'b') + std::string(4, 'c'));
    rt::RecordFile f(4);
    f.Assign("PLAYER.DAT");
    f.Reset();
    EXPECT_EQ(f.FileSize(), 3u);
    char rec[4];
    f.Seek(1);
    f.Read(rec);
    EXPECT_EQ(std::string(rec, 4), "bbbb");
    EXPECT_EQ(f.FilePos(), 2u);
    f.Seek(0);
    f.Write("ZZZZ");
    f.Seek(3);
    f.Write("dddd");  // at the end: the file grows
    EXPECT_TRUE(f.Eof());
    f.Close();
    EXPECT_EQ(Get("PLAYER.DAT"), "ZZZZbbbbccccdddd");
}

TEST_F(Files, FailuresEndTheProgramWithTheirNumberAndOneReport) {
    Put("SHORT.DAT", "abc");
    Put("RO.DAT", "abcd");
    ASSERT_EQ(chmod((root + "/RO.DAT").c_str(), 0444), 0);
    host::Settings s;
    s.drives = {{'D', root}, {'F', "/dev"}};
    dos::ResetState(s);
    dos::SetDrive(3);

    struct Case {
        const char* what;
        std::function<void()> body;
        int code;
        const char* report;
    } cases[] = {
        // clang-format off
        {"missing text file", [] { rt::TextFile f; f.Assign("D:\\QUOR\\INFO.1"); f.Reset(); }, 3,
         "Runtime error 3: path not found: D:\\QUOR\\INFO.1"},
        {"missing record file", [] { rt::RecordFile f(236); f.Assign("NONE.DAT"); f.Reset(); }, 2,
         "Runtime error 2: file not found: NONE.DAT"},
        {"read past the end", [] { rt::RecordFile f(4); f.Assign("SHORT.DAT"); f.Reset(); char r[4]; f.Read(r); }, 100,
         "Runtime error 100: disk read error: SHORT.DAT"},
        {"record past the end", [] { rt::RecordFile f(4); f.Assign("RO.DAT"); rt::fileMode = 0; f.Reset(); f.Seek(5); char r[4]; f.Read(r); }, 100,
         "Runtime error 100: disk read error: RO.DAT"},
        {"read-only data file", [] { rt::RecordFile f(4); f.Assign("RO.DAT"); f.Reset(); }, 5,
         "Runtime error 5: file access denied: RO.DAT"},
        {"full disk", [] { rt::RecordFile f(4); f.Assign("F:\\FULL"); f.Reset(); f.Write("abcd"); }, 101,
         "Runtime error 101: disk write error: F:\\FULL"},
        {"not assigned", [] { rt::TextFile f; f.Reset(); }, 102, "Runtime error 102: file not assigned"},
        {"not open", [] { rt::TextFile f; f.Assign("X.TXT"); f.WriteLn("x"); }, 103, "Runtime error 103: file not open: X.TXT"},
        {"write to input", [] { rt::TextFile f; f.Assign("SHORT.DAT"); f.Reset(); f.WriteLn("x"); }, 105,
         "Runtime error 105: file not open for output: SHORT.DAT"},
        {"read from output", [] { rt::TextFile f; f.Assign("NEW.TXT"); f.Rewrite(); f.ReadLn(); }, 104,
         "Runtime error 104: file not open for input: NEW.TXT"},
        {"erase missing", [] { rt::Erase("GONE.TXT"); }, 2, "Runtime error 2: file not found: GONE.TXT"},
        // clang-format on
    };
    for (const Case& c : cases) {
        reports.clear();
        rt::fileMode = 2;
        EXPECT_EQ(ExitCodeOf(c.body), c.code) << c.what;
        EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.what;
    }
    rt::fileMode = 2;
}

// A file-size limit a few bytes past the present end stands in for a disk that fills during the
// write: the write that does not fit whole leaves the file as it was, byte for byte.
TEST_F(Files, WriteThatDoesNotFitLeavesTheFileAsItWas) {
    const std::string before = "old news\r\n-----\r\n";
    const std::string marked =
        before + "\x1A" + "old tail";  // an editor's end marker and what follows
    auto append = [](std::vector<std::string> writes) {
        return [writes] {
            rt::TextFile f;
            f.Assign("NEWS.TXT");
            f.Append();
            for (const auto& w : writes) f.Write(w);
        };
    };
    struct Case {
        const char* what;
        std::string start;
        std::function<void()> body;
        std::string after;  // a whole earlier write stays; the one that did not fit is undone
    } cases[] = {
        {"appended lines", before, append({"a new entry\r\n-----\r\n"}), before},
        {"second write", before, append({"x", "a longer line"}), before + "x"},
        {"over a ^Z", marked, append({"a new entry\r\n-----\r\n"}), marked},
        {"after a ^Z", marked, append({"x", "a line longer than the room"}), before + "x"},
        {"a record past the end", before,
         [] {
             rt::RecordFile f(8);
             f.Assign("NEWS.TXT");
             f.Reset();
             f.Seek(3);
             f.Write("12345678");
         },
         before},
    };
    for (const Case& c : cases) {
        Put("NEWS.TXT", c.start);
        int code = -1;
        {
            testsupport::FileSizeLimit limit(c.start.size() + 6);
            code = ExitCodeOf(c.body);
        }
        EXPECT_EQ(code, 101) << c.what;
        EXPECT_EQ(Get("NEWS.TXT"), c.after) << c.what;
    }
}

TEST_F(Files, ShareModeOpensForEveryone) {
    Put("PLAYER.DAT", "abcd");
    rt::fileMode = 0x42;
    rt::RecordFile a(4), b(4);
    a.Assign("PLAYER.DAT");
    b.Assign("PLAYER.DAT");
    a.Reset();
    b.Reset();
    b.Write("wxyz");
    b.Close();
    char rec[4];
    a.Read(rec);
    EXPECT_EQ(std::string(rec, 4), "wxyz");
    a.Close();
}

TEST_F(Files, WithChecksOffTheFirstErrorWaitsForIOResult) {
    {
        rt::IoChecksOff off;
        rt::TextFile f;
        f.Assign("NONE.TXT");
        f.Reset();
        rt::Erase("ALSO.NONE");
        EXPECT_EQ(rt::IOResult(), 2);
        EXPECT_EQ(rt::IOResult(), 0);
    }
    EXPECT_TRUE(rt::ioChecks);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
