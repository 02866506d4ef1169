// The table of device kinds as the door reads it: the port opening selects the set of the
// session's row, /D takes the table's numbers, the status line shows the row's name; a kind of
// the tests' own, only in the table, is opened like the built-in ones.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "comm/device_kinds.h"
#include "comm/drivers.h"
#include "door/options.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "platform/runtime/error.h"
#include "port/port.h"
#include "tests/door/fixture.h"
#include "tests/door/relay_kind.h"

namespace {

using door::session;

// The set a row installs, over the set in force after the drivers' start.
comm::PortOps SetOf(const comm::DeviceKindRow& row) {
    const comm::PortOps before = comm::portOps;
    row.use();
    const comm::PortOps set = comm::portOps;
    comm::portOps = before;
    return set;
}

bool SameSet(const comm::PortOps& a, const comm::PortOps& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class DeviceKindTable : public doortest::DoorFixture {};

TEST_F(DeviceKindTable, DoorOpensEveryKindOfTheTableWithTheRowsSet) {
    relaykind::KindsInForce kinds;
    const auto rows = comm::DeviceKinds();
    ASSERT_EQ(rows.size(), comm::BuiltInDeviceKinds().size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const comm::DeviceKindRow& row = rows[i];
        SCOPED_TRACE(std::string("kind ") + std::to_string(row.kind) + " " + row.name);
        Settings().driver = row.resident;
        Boot();
        const comm::PortOps expected = SetOf(row);
        // Another kind's set is in force when the door opens: only a selection by the
        // session's row puts this one's in.
        rows[(i + 1) % rows.size()].use();
        ASSERT_FALSE(SameSet(comm::portOps, expected));

        session.comPort = 1;
        session.deviceKind = row.kind;
        door::SetLocal(false);
        door::OpenPort();
        ASSERT_NE(door::doorPort, nullptr);
        EXPECT_TRUE(SameSet(comm::portOps, expected));
        EXPECT_EQ(session.lockedBaud, door::doorPort->baud);
        const std::string page = door::StatusText(door::PageNode).str();
        EXPECT_EQ(page.substr(page.size() - std::strlen(row.name)), row.name) << page;

        // The port works both ways.
        TakeSent();
        door::Print("hello");
        EXPECT_EQ(TakeSent(), "hello");
        CallerTypes("k");
        for (int t = 0; t < 1000 && !comm::portOps.CharAvailable(door::doorPort); ++t)
            AdvanceSeconds(0.001);
        uint8_t c = 0;
        ASSERT_TRUE(comm::portOps.CharAvailable(door::doorPort));
        comm::portOps.ReadChar(door::doorPort, c);
        EXPECT_EQ(c, 'k');

        if (row.kind == relaykind::Kind) {
            // The relay's own operations did the work.
            EXPECT_EQ(relaykind::counts.opens, 1);
            EXPECT_EQ(relaykind::counts.opened, door::doorPort);
            EXPECT_GE(relaykind::counts.written, 5);
        }
    }
}

// The notes for the sysop, as the program would write them.
std::vector<std::string> notes;
void KeepNote(std::string_view line) { notes.emplace_back(line); }

TEST_F(DeviceKindTable, DTakesTheNumbersOfTheTableInForce) {
    rt::SetNoteSink(KeepNote);
    struct Case {
        bool relay;  // the relay's row is in force
        std::string arg;
        comm::DeviceKind kind;
        std::string note;  // "" for none
    };
    const std::string last = std::to_string(relaykind::Kind - 1);
    const std::string relay = std::to_string(relaykind::Kind);
    const Case cases[] = {
        {false, "/D" + relay, comm::DeviceKind(relaykind::Kind - 1),
         "/D" + relay + ": " + relay + " is outside 1 to " + last + "; taken as " + last},
        {true, "/D" + relay, relaykind::Kind, ""},
        {true, "/D1", comm::DeviceUart, ""},
        {true, "/D99", relaykind::Kind,
         "/D99: 99 is outside 1 to " + relay + "; taken as " + relay},
        {true, "/D0", comm::DeviceUart, "/D0: 0 is outside 1 to " + relay + "; taken as 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg + (c.relay ? " with the relay" : " built-in only"));
        std::optional<relaykind::KindsInForce> kinds;
        if (c.relay) kinds.emplace();
        notes.clear();
        Boot({c.arg});
        door::ParseCommandLine();
        EXPECT_EQ(session.deviceKind, c.kind);
        EXPECT_EQ(notes,
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    rt::SetNoteSink(nullptr);
    notes.clear();
}

TEST(DeviceKindRows, TablesTheReadersCannotRelyOnAreRefused) {
    const auto builtIn = comm::BuiltInDeviceKinds();
    auto rows = [&](auto edit) {
        std::vector<comm::DeviceKindRow> r(builtIn.begin(), builtIn.end());
        r.push_back(relaykind::Row());
        edit(r);
        return r;
    };
    using Rows = std::vector<comm::DeviceKindRow>;
    const struct {
        const char* what;
        Rows table;
    } cases[] = {
        {"a gap in the numbers", rows([](Rows& r) { r.back().kind++; })},
        {"not numbered from 1", rows([](Rows& r) { r.erase(r.begin()); })},
        {"out of order", rows([](Rows& r) { std::swap(r[0], r[1]); })},
        {"no row without a selector", rows([](Rows& r) { r.back().use = nullptr; })},
        {"two rows for INTERNAL", rows([](Rows& r) { r.back().info = comm::InfoWord::Internal; })},
        {"two rows for FOSSIL", rows([](Rows& r) { r.back().info = comm::InfoWord::Fossil; })},
        {"no row for INTERNAL", rows([](Rows& r) {
             for (auto& row : r)
                 if (row.info == comm::InfoWord::Internal) row.info = comm::InfoWord::None;
         })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(comm::UseDeviceKinds(c.table)) << c.what;
        EXPECT_EQ(comm::DeviceKinds().data(), builtIn.data()) << c.what;
    }
    // The relay beside the built-in rows is taken, and an empty table puts them back.
    const Rows good = rows([](Rows&) {});
    EXPECT_TRUE(comm::UseDeviceKinds(good));
    EXPECT_EQ(comm::DeviceKinds().data(), good.data());
    EXPECT_STREQ(comm::DeviceKindName(relaykind::Kind), "Relay");
    EXPECT_TRUE(comm::UseDeviceKinds({}));
    EXPECT_EQ(comm::DeviceKinds().data(), builtIn.data());
    EXPECT_STREQ(comm::DeviceKindName(relaykind::Kind), "None");
}

}  // namespace
