// The session record: casing and joined names, time allowance, colour setters, output routing,
// and the door layer's start on a fresh machine.
#include <gtest/gtest.h>

#include <string>

#include "comm/drivers.h"
#include "door/output.h"
#include "door/session.h"
#include "platform/runtime/console.h"
#include "platform/runtime/files.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/multitasker.h"
#include "tests/door/fixture.h"
#include "tests/start/inprocess.h"

namespace {

using door::session;

class SessionTest : public doortest::DoorFixture {
protected:
    void SetUp() override { Boot(); }
};

TEST_F(SessionTest, NamesAreCasedAndJoined) {
    door::SetSysopFirstName("john");
    door::SetSysopLastName("");
    EXPECT_EQ(door::GetSysopFirstName(), "JOHN");
    EXPECT_EQ(door::GetSysopFullName(), "John");
    door::SetSysopLastName("mcDONALD");
    EXPECT_EQ(door::GetSysopFullName(), "John Mcdonald");

    // A missing first name keeps its blank; trailing blanks go.
    door::SetUserFirstName("");
    door::SetUserLastName("doe");
    EXPECT_EQ(door::GetUserFullName(), " Doe");
    door::SetUserFirstName("  bob");
    door::SetUserLastName("  ");
    EXPECT_EQ(door::GetUserFirstName(), "  Bob");
    EXPECT_EQ(door::GetUserFullName(), "  Bob");

    const std::string longName(45, 'x');
    door::SetUserFirstName(longName);
    EXPECT_EQ(door::GetUserFirstName(), "X" + std::string(39, 'x'));
    door::SetUserLastName(std::string(45, 'y'));
    EXPECT_EQ(door::GetUserFullName().size(), 80u);

    door::SetAlias("mEGA bOB");
    EXPECT_EQ(door::GetAlias(), "Mega bob");
    door::SetBbsType("wildcat!");
    EXPECT_EQ(session.bbsType, "WILDCAT!");
    door::SetProgramName(std::string(70, 'p'));
    EXPECT_EQ(door::GetProgramName().size(), 60u);
}

TEST_F(SessionTest, EmulationNames) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "ASC"}, {1, "ANS"}, {2, "None"}, {3, "RIP"}, {4, "Max"}, {5, "None"}, {255, "None"}};
    for (auto [value, name] : cases) EXPECT_EQ(door::EmulationName(value), name) << int(value);
}

TEST_F(SessionTest, RoutingFollowsLocalAndOpenSwitches) {
    door::SetSessionOpen(true);
    EXPECT_EQ(session.statusPage, 255);
    EXPECT_EQ(session.outputTarget, door::TargetBoth);
    door::SetLocal(true);
    EXPECT_EQ(session.outputTarget, door::TargetLocal);
    door::SetLocal(false);  // while open: both screens again
    EXPECT_EQ(session.outputTarget, door::TargetBoth);
    door::SetSessionOpen(false);
    EXPECT_EQ(session.outputTarget, door::TargetLocal);
    EXPECT_FALSE(door::IsSessionOpen());
    EXPECT_FALSE(door::IsLocal());
}

TEST_F(SessionTest, ColourSettersKeepOutOfRangeValuesOut) {
    door::SetStatusColors(16, 5, 15, 14);
    EXPECT_EQ(session.statusColors[0], 11);
    EXPECT_EQ(session.statusColors[1], 5);
    door::SetStatusColors(1, 2, 3, 200);
    EXPECT_EQ(session.statusColors[2], 3);
    EXPECT_EQ(session.statusColors[3], 14);

    door::SetInputColors(99, 2, 16, '.');
    EXPECT_EQ(session.inputColors[0], 7);
    EXPECT_EQ(session.inputColors[1], 2);
    EXPECT_EQ(session.inputColors[2], 15);
    EXPECT_EQ(session.inputColors[3], '.');  // the fill character always
}

TEST_F(SessionTest, TimeAllowance) {
    door::SetMinutesLeft(15);
    EXPECT_EQ(door::SecondsLeft(), 900);
    door::AddMinutes(1);
    EXPECT_EQ(door::SecondsLeft(), 960);
    AdvanceSeconds(60);
    EXPECT_NEAR(door::SecondsLeft(), 900, 1);
    door::SubtractMinutes(20);  // more than is left: expired at once
    EXPECT_EQ(door::SecondsLeft(), 0);
    door::SetSecondsLeft(30);
    EXPECT_EQ(door::SecondsLeft(), 30);
}

TEST_F(SessionTest, MultiBbsOptionsAddSetupLetters) {
    door::SetMultiBbsOptions(false);
    EXPECT_EQ(session.setupLetters, "BCDFIKLMNPQRSTWX");
    door::SetMultiBbsOptions(true);
    EXPECT_EQ(session.setupLetters, "BCDFIKLMNPQRSTWXHJOZ");
}

TEST_F(SessionTest, StartGivesTheDefaults) {
    EXPECT_EQ(session.alias, "Stranger");
    EXPECT_EQ(session.userFirstName, "Stranger");
    EXPECT_EQ(session.sysopFirstName, "STRANGER");
    EXPECT_EQ(session.sysopFullName, "Stranger");
    EXPECT_TRUE(session.userLastName.empty());
    EXPECT_TRUE(session.localMode);
    EXPECT_FALSE(session.sessionOpen);
    EXPECT_EQ(session.statusPage, 0);
    EXPECT_EQ(session.outputTarget, door::TargetBoth);
    EXPECT_EQ(session.emulation, door::Ansi);
    EXPECT_EQ(session.comPort, 1);
    EXPECT_EQ(session.deviceKind, 1);
    EXPECT_EQ(session.keyTimeout, 180);
    EXPECT_EQ(session.configFile, "NONE");
    EXPECT_EQ(session.programName, "DIdudi");
    EXPECT_EQ(session.programVersion, "7.2");
    EXPECT_EQ(session.dflFile, "DIDUDI.DFL");
    EXPECT_FALSE(session.shareLoaded);
    EXPECT_EQ(door::SecondsLeft(), 7200);
    EXPECT_EQ(door::currentForeground, 7);
    EXPECT_EQ(door::currentBackground, 0);
    EXPECT_EQ(rt::textAttr, 0x07);
    EXPECT_EQ(support::multitasker, support::NoMultitasker);
    // The date comes from DOS, i.e. the machine clock the fixture started.
    EXPECT_GE(session.startDate.year, 1980);
    EXPECT_GE(session.startDate.month, 1);
    EXPECT_LE(session.startDate.month, 12);
    EXPECT_GE(session.startDate.day, 1);
    EXPECT_EQ(ScreenText(1, 25), std::string(24, '\n'));
}

class SessionStartTest : public doortest::DoorFixture {};

TEST_F(SessionStartTest, ShareAndMultitaskerComeFromThePlatform) {
    Settings().shareLoaded = true;
    Settings().multitasker = host::Multitasker::Windows;
    Boot();
    EXPECT_TRUE(session.shareLoaded);
    EXPECT_EQ(rt::fileMode, 0x42);
    EXPECT_EQ(support::multitasker, support::Windows);
}

TEST_F(SessionStartTest, ScreenFromBeforeTheStartComesBackAtTheEnd) {
    Boot({}, false);
    inproc::StartUnitsBefore(door::StartDoorLayer);
    rt::GotoXY(1, 3);
    rt::Write("C:\\BBS> door");
    inproc::StartUnits(door::StartDoorLayer, door::StartDoorLayer);
    EXPECT_EQ(ScreenRow(3).substr(0, 12), std::string(12, ' '));  // cleared by the start

    door::Print("during the door");
    EXPECT_EQ(RunToEnd([] { rt::Halt(0); }), 0);
    EXPECT_EQ(ScreenRow(3).substr(0, 12), "C:\\BBS> door");
    EXPECT_EQ(ScreenRow(1).find("during"), std::string::npos);
}

}  // namespace
