// DOS services against a temporary directory: name mapping (case, separators, drives, missing
// components, paths outside every drive), handles, attributes, delete, search, directories.
#include "platform/dos/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Dos : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dosTestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        MakeDir("srv");
        MakeDir("srv/bbs");
        MakeDir("srv/bbs/quor");
        MakeFile("srv/bbs/quor/Info.1", "x");
        MakeFile("srv/bbs/quor/player.dat", "");
        MakeFile("srv/bbs/lognow.txt", "");
        settings = host::Settings{};
        settings.drives = {{'C', "/"}, {'D', root}, {'E', root + "/srv/bbs"}};
        settings.programPath = root + "/srv/bbs/quor/sploshner";
        dos::ResetState(settings);
    }
    void TearDown() override {
        dos::ResetState(host::Settings{});
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir((root + "/" + rel).c_str(), 0755), 0); }
    void MakeFile(const std::string& rel, const std::string& content) {
        std::ofstream(root + "/" + rel, std::ios::binary) << content;
    }
    std::string Host(std::string_view dosName) {
        std::string h;
        uint16_t e = dos::HostPath(dosName, h);
        return e ? "error " + std::to_string(e) : h;
    }
    static std::string Upper(std::string s) {
        for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
        return s;
    }

    std::string root;
    host::Settings settings;
};

TEST_F(Dos, NamesMapToHostPaths) {
    struct Case {
        std::string dos, host;
    } cases[] = {
        {"D:\\SRV\\BBS\\QUOR\\INFO.1",
         root + "/srv/bbs/quor/Info.1"},  // each component case-insensitively
        {"d:/srv/BBS\\quor/info.1",
         root + "/srv/bbs/quor/Info.1"},  // both separators, lower-case drive
        {"D:\\SRV\\\\BBS\\.\\QUOR\\..\\LOGNOW.TXT", root + "/srv/bbs/lognow.txt"},
        {"E:\\QUOR\\PLAYER.DAT", root + "/srv/bbs/quor/player.dat"},  // a drive on a subdirectory
        {"D:\\SRV\\NEW.TXT", root + "/srv/NEW.TXT"},  // a missing last name stays as written
        {"D:\\", root},
        {Upper(root) + "/SRV/BBS/QUOR/INFO.1",
         root + "/srv/bbs/quor/Info.1"},  // an upper-cased host path is on C:
        {"C:" + Upper(root) + "\\SRV", root + "/srv"},
        {"D:\\NOSUCH\\INFO.1", "error 3"},           // a missing directory on the way
        {"D:\\SRV\\BBS\\LOGNOW.TXT\\X", "error 3"},  // a file used as a directory
        {"D:\\..\\ETC", "error 3"},                  // above the drive's root
        {"Q:\\INFO.1", "error 3"},                   // a drive that is not mapped
        {"1:\\INFO.1", "error 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(Host(c.dos), c.host) << c.dos;
}

TEST_F(Dos, RelativeNamesUseTheDrivesCurrentDirectory) {
    ASSERT_EQ(dos::ChangeDir("D:\\SRV\\BBS"), 0);
    ASSERT_EQ(dos::SetDrive(3), 0);
    EXPECT_EQ(Host("QUOR\\INFO.1"), root + "/srv/bbs/quor/Info.1");
    EXPECT_EQ(Host("..\\BBS\\LOGNOW.TXT"), root + "/srv/bbs/lognow.txt");
    EXPECT_EQ(Host("D:LOGNOW.TXT"), root + "/srv/bbs/lognow.txt");
    EXPECT_EQ(Host("\\SRV"), root + "/srv");
    std::string dir;
    ASSERT_EQ(dos::GetCurrentDir(0, dir), 0);
    EXPECT_EQ(dir, "SRV\\BBS");
    EXPECT_EQ(dos::CurrentDirFull(), "D:\\SRV\\BBS");
    // Another drive keeps its own current directory.
    ASSERT_EQ(dos::GetCurrentDir(5, dir), 0);  // E:
    EXPECT_EQ(dir, "");
    EXPECT_EQ(dos::GetCurrentDir(17, dir), dos::ErrInvalidDrive);
    EXPECT_EQ(dos::ChangeDir("D:\\SRV\\NOSUCH"), dos::ErrPathNotFound);
    EXPECT_EQ(dos::ChangeDir("D:\\SRV\\BBS\\LOGNOW.TXT"), dos::ErrPathNotFound);
    EXPECT_EQ(dos::SetDrive(16), dos::ErrInvalidDrive);
    EXPECT_EQ(dos::GetDrive(), 3);
}

TEST_F(Dos, HostPathsMapBackToTheDriveWithTheLongestRoot) {
    std::string d;
    ASSERT_TRUE(dos::DosPath(root + "/srv/bbs/quor", d));
    EXPECT_EQ(d, "E:\\QUOR");
    ASSERT_TRUE(dos::DosPath(root + "/srv/", d));
    EXPECT_EQ(d, "D:\\SRV");
    ASSERT_TRUE(dos::DosPath(root, d));
    EXPECT_EQ(d, "D:\\");
    EXPECT_EQ(dos::ProgramPath(), "E:\\QUOR\\SPLOSHNER");

    host::Settings only = settings;
    only.drives = {{'D', root}};
    dos::ResetState(only);
    EXPECT_FALSE(dos::DosPath("/usr/bin", d));  // outside every mapped drive
    EXPECT_FALSE(dos::DosPath(root + "x", d));  // a sibling that merely shares the prefix
}

// Host paths too deep for DOS names get a drive of their own, the first free one from Z: down;
// short ones and DOS names stay as they are.
TEST_F(Dos, DeepHostPathsGetADriveOfTheirOwn) {
    std::string deep = root;
    for (char c : {'k', 'l', 'm', 'n'}) {
        deep += "/" + std::string(60, c);
        MakeDir(deep.substr(root.size() + 1));
    }
    MakeFile(deep.substr(root.size() + 1) + "/Info.1", "x");
    settings.programPath = deep + "/sploshner";
    dos::ResetState(settings);
    EXPECT_EQ(dos::ProgramPath(), "Z:\\SPLOSHNER");
    EXPECT_EQ(dos::ShortName(deep), "Z:\\");  // the same directory keeps its letter
    EXPECT_EQ(dos::ShortName(deep + "/"), "Z:\\");
    EXPECT_EQ(dos::ShortName(deep + "/Err.Log"), "Z:\\Err.Log");
    EXPECT_EQ(Host("Z:\\INFO.1"), deep + "/Info.1");
    const std::string parent = deep.substr(0, deep.rfind('/'));
    EXPECT_EQ(dos::ShortName(parent), "Y:\\");
    std::string d;
    ASSERT_TRUE(dos::DosPath(deep + "/Info.1", d));
    EXPECT_EQ(d, "Z:\\INFO.1");
    for (const std::string& same :
         {std::string("/srv/quor"), std::string("C:\\") + std::string(80, 'X'), std::string("REL")})
        EXPECT_EQ(dos::ShortName(same), same);
    // A reset takes the letters back.
    dos::ResetState(settings);
    EXPECT_EQ(dos::ShortName(parent), "Z:\\");
}

TEST_F(Dos, StartsInTheHostsWorkingDirectoryAsItIsSpelled) {
    MakeDir("srv/BBS");  // a sibling that differs only in case
    ASSERT_EQ(symlink((root + "/srv").c_str(), (root + "/link").c_str()), 0);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root + "/srv/bbs/quor").c_str()), 0);
    host::Settings s = settings;
    s.drives = {{'C', "/"}, {'L', root + "/link"}};  // a drive reached through a link
    dos::ResetState(s);
    std::string here = dos::CurrentDirFull();
    std::string host = Host("INFO.1");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(here, "L:\\BBS\\QUOR");
    EXPECT_EQ(host, root + "/link/bbs/quor/Info.1");
}

TEST_F(Dos, FileHandlesReadWriteSeekAndTruncate) {
    dos::Handle h = 0;
    ASSERT_EQ(dos::Create("D:\\SRV\\DATA.BIN", 0, h), 0);
    size_t n = 0;
    ASSERT_EQ(dos::Write(h, "abcdef", 6, n), 0);
    EXPECT_EQ(n, 6u);
    uint32_t pos = 0;
    ASSERT_EQ(dos::Seek(h, 2, dos::SeekSet, pos), 0);
    ASSERT_EQ(dos::Write(h, nullptr, 0, n), 0);  // truncates at 2
    ASSERT_EQ(dos::Seek(h, 0, dos::SeekEnd, pos), 0);
    EXPECT_EQ(pos, 2u);
    ASSERT_EQ(dos::Close(h), 0);
    EXPECT_EQ(dos::Close(h), dos::ErrInvalidHandle);

    ASSERT_EQ(dos::Open("d:\\srv\\data.bin", dos::AccessRead | dos::ShareDenyNone, h), 0);
    char buf[8] = {};
    ASSERT_EQ(dos::Read(h, buf, sizeof buf, n), 0);
    EXPECT_EQ(std::string(buf, n), "ab");
    EXPECT_EQ(dos::Write(h, "x", 1, n), dos::ErrAccessDenied);  // opened for reading only
    dos::Close(h);
}

TEST_F(Dos, OpenFailuresGiveTheirDosCodes) {
    MakeFile("srv/ro.dat", "r");
    ASSERT_EQ(chmod((root + "/srv/ro.dat").c_str(), 0444), 0);
    dos::Handle h = 0;
    struct Case {
        std::string name;
        uint8_t mode;
        uint16_t code;
    } cases[] = {
        {"D:\\SRV\\MISSING.DAT", 2, dos::ErrFileNotFound},
        {"D:\\NODIR\\MISSING.DAT", 2, dos::ErrPathNotFound},
        {"Q:\\X.DAT", 2, dos::ErrPathNotFound},
        {"D:\\SRV\\RO.DAT", 2, dos::ErrAccessDenied},  // read-only file opened read/write
        {"D:\\SRV", 0, dos::ErrAccessDenied},          // a directory
        {"D:\\SRV\\RO.DAT", 3, dos::ErrInvalidAccess},
        {"D:\\SRV\\RO.DAT", 0x52, dos::ErrInvalidAccess},
        {"", 0, dos::ErrFileNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::Open(c.name, c.mode, h), c.code) << c.name;
    EXPECT_EQ(dos::Open("D:\\SRV\\RO.DAT", dos::AccessRead, h), 0);
    dos::Close(h);
    EXPECT_EQ(dos::Create("D:\\SRV\\RO.DAT", 0, h), dos::ErrAccessDenied);
    EXPECT_EQ(dos::Create("D:\\NODIR\\NEW.DAT", 0, h), dos::ErrPathNotFound);
    EXPECT_EQ(dos::Delete("D:\\SRV\\RO.DAT"), dos::ErrAccessDenied);
    EXPECT_EQ(dos::Delete("D:\\SRV\\MISSING.DAT"), dos::ErrFileNotFound);
    EXPECT_EQ(dos::Delete("D:\\SRV"), dos::ErrAccessDenied);
}

TEST_F(Dos, FullDiskWritesComeBackShort) {
    host::Settings dev = settings;
    dev.drives['F'] = "/dev";
    dos::ResetState(dev);
    dos::Handle h = 0;
    ASSERT_EQ(dos::Open("F:\\FULL", dos::AccessWrite, h), 0);
    size_t n = 99;
    EXPECT_EQ(dos::Write(h, "abc", 3, n), 0);
    EXPECT_EQ(n, 0u);
    dos::Close(h);
}

TEST_F(Dos, AttributesAndDelete) {
    uint8_t a = 0;
    ASSERT_EQ(dos::GetAttr("D:\\SRV\\BBS\\QUOR\\INFO.1", a), 0);
    EXPECT_EQ(a & (dos::AttrDirectory | dos::AttrReadOnly), 0);
    ASSERT_EQ(dos::GetAttr("D:\\SRV\\BBS", a), 0);
    EXPECT_NE(a & dos::AttrDirectory, 0);
    EXPECT_EQ(dos::GetAttr("D:\\SRV\\BBS\\QUOR\\INFO.*", a), dos::ErrFileNotFound);
    EXPECT_EQ(dos::GetAttr("D:\\SRV\\NONE", a), dos::ErrFileNotFound);
    EXPECT_EQ(dos::GetAttr("D:\\NONE\\NONE", a), dos::ErrPathNotFound);

    ASSERT_EQ(dos::Delete("D:\\SRV\\BBS\\QUOR\\INFO.1"), 0);
    EXPECT_EQ(access((root + "/srv/bbs/quor/Info.1").c_str(), F_OK), -1);
}

TEST_F(Dos, AReplacedFileKeepsItsHostName) {
    // Delete and create again under the upper-cased name, as DOS code replaces a file.
    ASSERT_EQ(dos::Delete("D:\\SRV\\BBS\\QUOR\\INFO.1"), 0);
    dos::Handle h = 0;
    ASSERT_EQ(dos::Create("D:\\SRV\\BBS\\QUOR\\INFO.1", 0, h), 0);
    dos::Close(h);
    EXPECT_EQ(access((root + "/srv/bbs/quor/Info.1").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/srv/bbs/quor/INFO.1").c_str(), F_OK), 0);

    // Write a temporary file, delete the old one, rename the new one into its place.
    MakeFile("srv/bbs/quor/INFO1.TMP", "new");
    ASSERT_EQ(dos::Rename("D:\\SRV\\BBS\\QUOR\\INFO1.TMP", "D:\\SRV\\BBS\\QUOR\\INFO.1"),
              dos::ErrAccessDenied);
    ASSERT_EQ(dos::Delete("D:\\SRV\\BBS\\QUOR\\INFO.1"), 0);
    ASSERT_EQ(dos::Rename("D:\\SRV\\BBS\\QUOR\\INFO1.TMP", "D:\\SRV\\BBS\\QUOR\\INFO.1"), 0);
    std::ifstream in(root + "/srv/bbs/quor/Info.1");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new");

    // A name never seen before is created as written.
    ASSERT_EQ(dos::Create("D:\\SRV\\BBS\\QUOR\\NEW.DAT", 0, h), 0);
    dos::Close(h);
    EXPECT_EQ(access((root + "/srv/bbs/quor/NEW.DAT").c_str(), F_OK), 0);
}

TEST_F(Dos, ReplaceTakesTheOldFilesPlaceInOneRename) {
    MakeFile("srv/bbs/quor/INFO1.$$$", "new");
    struct stat before {};
    ASSERT_EQ(stat((root + "/srv/bbs/quor/INFO1.$$$").c_str(), &before), 0);
    ASSERT_EQ(dos::Replace("D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "D:\\SRV\\BBS\\QUOR\\INFO.1"), 0);
    // The new file itself now has the old one's host name: moved, not copied.
    struct stat after {};
    ASSERT_EQ(stat((root + "/srv/bbs/quor/Info.1").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::ifstream in(root + "/srv/bbs/quor/Info.1");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new");
    EXPECT_NE(access((root + "/srv/bbs/quor/INFO1.$$$").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/srv/bbs/quor/INFO.1").c_str(), F_OK), 0);

    // Without an old file it is a plain rename.
    ASSERT_EQ(dos::Replace("D:\\SRV\\BBS\\LOGNOW.TXT", "D:\\SRV\\BBS\\LOG.OLD"), 0);
    EXPECT_EQ(access((root + "/srv/bbs/LOG.OLD").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/srv/bbs/lognow.txt").c_str(), F_OK), 0);
}

TEST_F(Dos, ReplaceFailuresLeaveBothFilesAlone) {
    MakeFile("srv/bbs/quor/INFO1.$$$", "new");
    MakeFile("srv/bbs/quor/LOCKED.DAT", "locked");
    ASSERT_EQ(chmod((root + "/srv/bbs/quor/LOCKED.DAT").c_str(), 0444), 0);
    struct Case {
        const char* from;
        const char* to;
        uint16_t code;
    } cases[] = {
        {"D:\\SRV\\BBS\\QUOR\\NONE.$$$", "D:\\SRV\\BBS\\QUOR\\INFO.1", dos::ErrFileNotFound},
        {"D:\\SRV\\NODIR\\INFO1.$$$", "D:\\SRV\\BBS\\QUOR\\INFO.1", dos::ErrPathNotFound},
        {"D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "D:\\SRV\\NODIR\\INFO.1", dos::ErrPathNotFound},
        {"D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "D:\\SRV\\BBS\\QUOR", dos::ErrAccessDenied},
        {"D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "D:\\SRV\\BBS\\QUOR\\", dos::ErrAccessDenied},
        {"D:\\SRV\\BBS", "D:\\SRV\\BBS\\QUOR\\INFO.1", dos::ErrAccessDenied},
        {"D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "D:\\SRV\\BBS\\QUOR\\LOCKED.DAT", dos::ErrAccessDenied},
        // E: is D:\SRV\BBS under another letter; DOS renames within one drive only.
        {"D:\\SRV\\BBS\\QUOR\\INFO1.$$$", "E:\\QUOR\\INFO.1", dos::ErrNotSameDevice},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos::Replace(c.from, c.to), c.code) << c.from << " -> " << c.to;
    auto content = [&](const std::string& rel) {
        std::ifstream in(root + "/" + rel);
        std::string text;
        in >> text;
        return text;
    };
    EXPECT_EQ(content("srv/bbs/quor/Info.1"), "x");
    EXPECT_EQ(content("srv/bbs/quor/INFO1.$$$"), "new");
    EXPECT_EQ(content("srv/bbs/quor/LOCKED.DAT"), "locked");
}

TEST_F(Dos, RenameKeepsToOneDriveAndLeavesDriveRootsWhereTheyAre) {
    struct Case {
        const char* from;
        const char* to;
        uint16_t code;
    } cases[] = {
        // E: is D:\SRV\BBS: moving its root would move the directory the drive is mapped to.
        {"E:", "D:\\MOVED", dos::ErrAccessDenied},
        {"E:\\", "MOVED", dos::ErrAccessDenied},
        {"E:\\QUOR\\..", "MOVED", dos::ErrAccessDenied},
        {"D:\\SRV\\BBS\\LOGNOW.TXT", "D:\\", dos::ErrAccessDenied},
        // Both drives lie on one host file system; DOS still renames within one drive only.
        {"D:\\SRV\\BBS\\LOGNOW.TXT", "E:\\LOG.OLD", dos::ErrNotSameDevice},
        {"E:\\QUOR", "D:\\QUOR", dos::ErrNotSameDevice},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos::Rename(c.from, c.to), c.code) << c.from << " -> " << c.to;
    EXPECT_EQ(access((root + "/srv/bbs/lognow.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access((root + "/srv/bbs/quor/Info.1").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/MOVED").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/srv/bbs/LOG.OLD").c_str(), F_OK), 0);
}

TEST_F(Dos, SearchMatchesWildcardsInTheLastComponent) {
    MakeFile("srv/bbs/quor/NODE1.CFG", "");
    MakeFile("srv/bbs/quor/node2.cfg", "");
    MakeFile("srv/bbs/quor/node10.txt", "");
    MakeFile("srv/bbs/quor/.hidden.cfg", "");
    MakeDir("srv/bbs/quor/sub.cfg");
    auto find = [](std::string_view pattern, uint8_t attr) {
        std::vector<std::string> names;
        dos::SearchRec r;
        for (uint16_t e = dos::FindFirst(pattern, attr, r); e == 0; e = dos::FindNext(r))
            names.push_back(r.name);
        return names;
    };
    EXPECT_EQ(find("D:\\SRV\\BBS\\QUOR\\NODE?.CFG", 0),
              (std::vector<std::string>{"NODE1.CFG", "node2.cfg"}));
    EXPECT_EQ(find("D:\\SRV\\BBS\\QUOR\\*.cfg", 0),
              (std::vector<std::string>{"NODE1.CFG", "node2.cfg"}));
    EXPECT_EQ(find("D:\\SRV\\BBS\\QUOR\\*.CFG", dos::AttrHidden | dos::AttrDirectory),
              (std::vector<std::string>{".hidden.cfg", "NODE1.CFG", "node2.cfg", "sub.cfg"}));
    EXPECT_EQ(find("D:\\SRV\\BBS\\QUOR\\PLAYER.DAT", 0), (std::vector<std::string>{"player.dat"}));
    EXPECT_EQ(find("D:\\SRV\\BBS\\QUOR\\*.BAK", 0), (std::vector<std::string>{}));
    dos::SearchRec r;
    EXPECT_EQ(dos::FindFirst("D:\\SRV\\BBS\\QUOR\\*.BAK", 0, r), dos::ErrNoMoreFiles);
    EXPECT_EQ(dos::FindFirst("D:\\NODIR\\*.*", 0, r), dos::ErrPathNotFound);
}

TEST(DosWildcard, MatchesAsDosDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "x.txt", true},
        {"NODE?.CFG", "node1.cfg", true},
        {"NODE?.CFG", "node12.cfg", false},
        {"*.TXT", "lognow.txt", true},
        {"*.TXT", "lognow.txt.bak", false},
        {"LOG*", "lognow.txt", true},
        {"INFO.*", "INFO", true},
        {"INFO.*", "INFO.1", true},
        {"INFO.?", "INFO.12", false},
        {"A*B", "AxxB", true},
        {"A*B", "AxxC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace

// The INT 21h and INT 2Fh answers on a booted machine.
#include "platform/boot/boot.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"

namespace {

class DosInt : public ::testing::Test {
protected:
    void Boot(host::Multitasker m = host::Multitasker::None, bool share = false) {
        host::Settings s;
        s.clock.mode = host::ClockMode::Virtual;
        s.clock.startNsOfDay = ((14LL * 60 + 30) * 60 + 5) * 1000000000 + 670000000;  // 14:30:05.67
        s.clock.startDaysSince1980 = pc::DaysSince1980(1995, 6, 17);                  // a Saturday
        s.sysopScreen = host::SysopScreen::Headless;
        s.multitasker = m;
        s.shareLoaded = share;
        std::string error;
        ASSERT_TRUE(pc::Boot(s, error)) << error;
        dos::Install(s);
    }
    void TearDown() override { dos::ResetState(host::Settings{}); }
    static pc::Registers Call(uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                              uint16_t dx = 0) {
        pc::Registers r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc::Intr(vector, r);
        return r;
    }
    static void PutString(uint16_t seg, uint16_t off, const std::string& s) {
        for (size_t i = 0; i <= s.size(); ++i)
            pc::SetMem(seg, uint16_t(off + i), i < s.size() ? uint8_t(s[i]) : 0);
    }
};

TEST_F(DosInt, DateTimeAndVersion) {
    Boot();
    pc::Registers r = Call(0x21, 0x2A00);
    EXPECT_EQ(r.cx, 1995);
    EXPECT_EQ(r.dh(), 6);
    EXPECT_EQ(r.dl(), 17);
    EXPECT_EQ(r.al(), 6);
    r = Call(0x21, 0x2C00);
    EXPECT_EQ(r.ch(), 14);
    EXPECT_EQ(r.cl(), 30);
    EXPECT_EQ(r.dh(), 5);
    EXPECT_EQ(r.dl(), 67);
    r = Call(0x21, 0x3001);
    EXPECT_EQ(r.al(), 5);
    EXPECT_EQ(r.ah(), 0);
}

TEST_F(DosInt, MultitaskerAndShareAnswersFollowTheSettings) {
    struct Case {
        host::Multitasker m;
        bool share;
        uint8_t dosMajor;
        bool windows, desqview, shareAnswer;
    } cases[] = {
        {host::Multitasker::None, false, 5, false, false, false},
        {host::Multitasker::Os2, true, 20, false, false, true},
        {host::Multitasker::Windows, false, 5, true, false, false},
        {host::Multitasker::DesqView, false, 5, false, true, false},
    };
    for (const Case& c : cases) {
        Boot(c.m, c.share);
        EXPECT_EQ(Call(0x21, 0x3001).al(), c.dosMajor);
        pc::Registers w = Call(0x2F, 0x160A);
        EXPECT_EQ(w.ax == 0, c.windows);
        if (c.windows) {
            EXPECT_EQ(w.bx, 0x030A);
        }
        pc::Registers d = Call(0x21, 0x2B01, 0, 0x4445, 0x5351);
        EXPECT_EQ(d.al() != 0xFF, c.desqview);
        EXPECT_EQ(Call(0x2F, 0x1000).al() == 0xFF, c.shareAnswer);
    }
}

TEST_F(DosInt, KeyboardStatusAndReadWithExtendedKeys) {
    Boot();
    EXPECT_EQ(Call(0x21, 0x0BFF).al(), 0x00);
    pc::PushKey(0x1E61);  // 'a'
    pc::PushKey(0x3B00);  // F1
    EXPECT_EQ(Call(0x21, 0x0BFF).al(), 0xFF);
    EXPECT_EQ(Call(0x21, 0x0700).al(), 'a');
    EXPECT_EQ(Call(0x21, 0x0700).al(), 0x00);
    EXPECT_EQ(Call(0x21, 0x0BFF).al(), 0xFF);  // the scan code still waits
    EXPECT_EQ(Call(0x21, 0x0700).al(), 0x3B);
    EXPECT_EQ(Call(0x21, 0x0BFF).al(), 0x00);
}

// DOS looks for Ctrl-C (or the empty word Ctrl-Break leaves) at the keyboard status call, takes
// it out and runs INT 23h; other keys are only reported.
int breakCalls = 0;
void CountBreak(pc::Registers&) { ++breakCalls; }

TEST_F(DosInt, KeyboardStatusRunsInt23OnCtrlBreak) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        int breaks;
        uint8_t status;
    } cases[] = {
        {"plain key", {0x1E61}, 0, 0xFF},
        {"Ctrl-C", {0x2E03}, 1, 0x00},
        {"Ctrl-Break word", {0x0000}, 1, 0x00},
        {"Ctrl-C then a key", {0x2E03, 0x1E61}, 1, 0xFF},
        {"a key before Ctrl-C", {0x1E61, 0x2E03}, 0, 0xFF},
    };
    for (const Case& c : cases) {
        Boot();
        pc::SetIntVec(0x23, CountBreak);
        breakCalls = 0;
        for (uint16_t k : c.keys) pc::PushKey(k);
        EXPECT_EQ(Call(0x21, 0x0BFF).al(), c.status) << c.name;
        EXPECT_EQ(breakCalls, c.breaks) << c.name;
    }
}

// A sysop who presses a key two seconds from now.
struct LateKey : pc::EventSource {
    int64_t at;
    bool done = false;
    explicit LateKey(int64_t t) : at(t) {}
    void Poll() override {
        if (!done && pc::ClockNowNs() >= at) {
            done = true;
            pc::PushKey(0x1C0D);
        }
    }
    int64_t NextEventNs() override { return done ? -1 : at; }
};

TEST_F(DosInt, KeyReadWaitsForTheKeyWhileTheClockRuns) {
    Boot();
    int64_t start = pc::ClockNowNs();
    uint32_t ticks = pc::MemL(0x40, 0x6C);
    LateKey key(start + 2000000000);
    pc::AddEventSource(&key);
    EXPECT_EQ(Call(0x21, 0x0700).al(), 0x0D);
    pc::RemoveEventSource(&key);
    EXPECT_GE(pc::ClockNowNs(), start + 2000000000);
    EXPECT_GE(pc::MemL(0x40, 0x6C), ticks + 36);  // the tick counter went on meanwhile
}

TEST_F(DosInt, VectorsDrivesAndDirectories) {
    Boot();
    Call(0x21, 0x2560, 0, 0, 0x1234);  // DS = 0 here: vector 60h -> 0000:1234
    pc::Registers v = Call(0x21, 0x3560);
    EXPECT_EQ(v.es, 0);
    EXPECT_EQ(v.bx, 0x1234);

    EXPECT_EQ(Call(0x21, 0x1900).al(), 2);  // C:
    PutString(0x9000, 0, "C:\\TMP");
    pc::Registers r;
    r.ax = 0x3B00;
    r.ds = 0x9000;
    r.dx = 0;
    pc::Intr(0x21, r);
    EXPECT_FALSE(r.carry());
    r = pc::Registers{};
    r.ax = 0x4700;
    r.dx = 0;
    r.ds = 0x9000;
    r.si = 0x100;
    pc::Intr(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc::RealPtr(0x9000, 0x100))), "TMP");

    PutString(0x9000, 0, "C:\\NO\\SUCH\\DIR");
    r = pc::Registers{};
    r.ax = 0x3B00;
    r.ds = 0x9000;
    pc::Intr(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, dos::ErrPathNotFound);

    PutString(0x9000, 0, "C:\\TMP");
    r = pc::Registers{};
    r.ax = 0x4300;
    r.ds = 0x9000;
    pc::Intr(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_NE(r.cx & dos::AttrDirectory, 0);
}

}  // namespace

// The memory arena through INT 21h 48h/49h/4Ah.
namespace {

class DosMemory : public DosInt {
protected:
    static pc::Registers Mem(uint8_t function, uint16_t bx, uint16_t es = 0) {
        pc::Registers r;
        r.ah(function);
        r.bx = bx;
        r.es = es;
        pc::Intr(0x21, r);
        return r;
    }
    // The largest free block, asked for the way programs do: more than there can be.
    static uint16_t Largest() {
        pc::Registers r = Mem(0x48, 0xFFFF);
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, dos::ErrInsufficientMemory);
        return r.bx;
    }
    static uint16_t Allocate(uint16_t paragraphs) {
        pc::Registers r = Mem(0x48, paragraphs);
        EXPECT_FALSE(r.carry()) << paragraphs;
        return r.ax;
    }
    // 640 KB less the memory below the arena and the first control block.
    static constexpr uint16_t Whole = 0xA000 - dos::ArenaFirstSegment - 1;
};

TEST_F(DosMemory, AllocateFirstFitAndFreeJoinsNeighbours) {
    Boot();
    EXPECT_EQ(Largest(), Whole);
    uint16_t a = Allocate(0x1000);
    uint16_t b = Allocate(0x100);
    EXPECT_EQ(a, dos::ArenaFirstSegment + 1);
    EXPECT_EQ(b, a + 0x1000 + 1);  // right after a's block and b's own control block
    EXPECT_EQ(Largest(), Whole - 0x1001 - 0x101);

    // The hole a leaves is smaller than the rest of the arena, but the first block that fits.
    EXPECT_FALSE(Mem(0x49, 0, a).carry());
    EXPECT_EQ(Largest(), Whole - 0x1001 - 0x101);
    uint16_t c = Allocate(0x800);
    EXPECT_EQ(c, a);

    // Freeing b joins it with the free rest after it, freeing c then with that and the hole.
    EXPECT_FALSE(Mem(0x49, 0, b).carry());
    EXPECT_FALSE(Mem(0x49, 0, c).carry());
    EXPECT_EQ(Largest(), Whole);
    EXPECT_EQ(Allocate(Whole), dos::ArenaFirstSegment + 1);
    EXPECT_TRUE(Mem(0x48, 1).carry());
    EXPECT_EQ(Mem(0x48, 1).bx, 0);
}

TEST_F(DosMemory, ResizeGrowsIntoFreeSpaceOnlyAndShrinkGivesItBack) {
    Boot();
    uint16_t a = Allocate(0x100);
    uint16_t b = Allocate(0x100);
    EXPECT_FALSE(Mem(0x49, 0, b).carry());

    // a can grow over b's freed block and everything after it.
    EXPECT_FALSE(Mem(0x4A, 0x300, a).carry());
    EXPECT_EQ(Largest(), Whole - 0x301);
    EXPECT_FALSE(Mem(0x4A, 0x10, a).carry());
    EXPECT_EQ(Largest(), Whole - 0x11);

    // Hemmed in by another block, a block can grow by the free space between them only.
    uint16_t mid = Allocate(0x20);
    ASSERT_EQ(mid, a + 0x11);  // the space a gave back comes first
    uint16_t wall = Allocate(0x20);
    pc::Registers r = Mem(0x4A, 0x2000, mid);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, dos::ErrInsufficientMemory);
    EXPECT_EQ(r.bx, 0x20);  // wall follows at once: no room to grow
    EXPECT_FALSE(Mem(0x49, 0, mid).carry());
    r = Mem(0x4A, 0x2000, a);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.bx, 0x10 + 1 + 0x20);  // a, its neighbour's control block and freed block
    EXPECT_EQ(Largest(), Whole - 0x11 - 0x21 - 0x21);  // the failed calls moved nothing
    EXPECT_FALSE(Mem(0x4A, 0x31, a).carry());          // exactly that fits, up to wall
    EXPECT_EQ(Allocate(0x10), wall + 0x21);            // so the next block goes after wall
}

TEST_F(DosMemory, UnknownBlocksAndTheBiosMemorySize) {
    Boot();
    uint16_t a = Allocate(0x10);
    struct Case {
        uint8_t function;
        uint16_t es;
    } cases[] = {{0x49, uint16_t(a + 1)},
                 {0x4A, uint16_t(a + 1)},
                 {0x49, dos::ArenaFirstSegment},
                 {0x49, 0}};
    for (const Case& c : cases) {
        pc::Registers r = Mem(c.function, 0x10, c.es);
        EXPECT_TRUE(r.carry()) << std::hex << int(c.function) << " " << c.es;
        EXPECT_EQ(r.ax, dos::ErrInvalidBlock);
    }
    EXPECT_FALSE(Mem(0x49, 0, a).carry());
    pc::Registers twice = Mem(0x49, 0, a);
    EXPECT_TRUE(twice.carry());
    EXPECT_EQ(twice.ax, dos::ErrInvalidBlock);

    // The arena ends where the BIOS says memory ends.
    pc::SetMemW(0x40, 0x13, 512);
    dos::ResetState(host::Settings{});
    EXPECT_EQ(Largest(), 512 * 64 - dos::ArenaFirstSegment - 1);
}

}  // namespace
