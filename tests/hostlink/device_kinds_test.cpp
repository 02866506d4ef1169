// The host link's kinds come from the table: INFO line 12's INTERNAL chooses the row with that
// word over /D, and without /D a session starts on the FOSSIL row's kind. A kind of the tests'
// own that holds the word is opened by the door.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/device_kinds.h"
#include "door/portopen.h"
#include "door/session.h"
#include "hostlink/hooks.h"
#include "hostlink/nodeinfo.h"
#include "tests/door/relay_kind.h"
#include "tests/module/game_fixture.h"

namespace {

using door::session;

const char* WordName(comm::InfoWord word) {
    switch (word) {
        case comm::InfoWord::Internal: return "INTERNAL";
        case comm::InfoWord::Fossil: return "FOSSIL";
        default: return "no word";
    }
}

class HostLinkKinds : public gametest::GameFixture {};

TEST_F(HostLinkKinds, InfoLine12AndTheStartKindFollowTheTable) {
    struct Case {
        comm::InfoWord relayHolds;  // the word the relay's row takes from the built-in rows
        const char* line12;
        std::vector<std::string> args;
        comm::DeviceKind kind;
    };
    const comm::DeviceKind internal = comm::KindOfInfoWord(comm::InfoWord::Internal);
    const comm::DeviceKind fossil = comm::KindOfInfoWord(comm::InfoWord::Fossil);
    const Case cases[] = {
        // The built-in rows: INTERNAL is the UART's, FOSSIL the start kind.
        {comm::InfoWord::None, "INTERNAL", {"/D3"}, internal},
        {comm::InfoWord::None, "FOSSIL", {}, fossil},
        {comm::InfoWord::None, "FOSSIL", {"/D3"}, comm::DeviceInt14},
        // The relay holding a word is what that word chooses.
        {comm::InfoWord::Internal, "INTERNAL", {"/D3"}, relaykind::Kind},
        {comm::InfoWord::Internal, "FOSSIL", {"/D3"}, comm::DeviceInt14},
        {comm::InfoWord::Fossil, "FOSSIL", {}, relaykind::Kind},
        {comm::InfoWord::Fossil, "FOSSIL", {"/D1"}, comm::DeviceUart},
    };
    EXPECT_EQ(internal, comm::DeviceUart);
    EXPECT_EQ(fossil, comm::DeviceFossil);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("line 12 ") + c.line12 + ", the relay holds " +
                     WordName(c.relayHolds) + (c.args.empty() ? "" : ", " + c.args[0]));
        relaykind::KindsInForce kinds(c.relayHolds);
        const comm::DeviceKindRow* row = comm::FindDeviceKind(c.kind);
        ASSERT_NE(row, nullptr);
        Settings().driver = row->resident;
        MakePlayers();
        WritePlayers();
        auto info = gametest::DefaultInfo();
        info[11] = c.line12;
        WriteInfo(info);
        Boot(c.args);
        relaykind::counts = {};
        ASSERT_EQ(RunToEnd([] {
                      hostlink::StartHostLink();
                      hostlink::StartSession();
                  }),
                  doortest::NotEnded);
        EXPECT_EQ(session.deviceKind, c.kind);
        ASSERT_NE(door::doorPort, nullptr);
        EXPECT_EQ(relaykind::counts.opens, c.kind == relaykind::Kind ? 1 : 0);
        End();
    }
}

}  // namespace
