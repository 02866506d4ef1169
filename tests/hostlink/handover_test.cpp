// The rate the caller was handed over at: the port is locked at the hand-over file's rate (line
// 11) when it names one, at the comN.baud setting otherwise, on every device kind; the file
// comes back with the rate that was handed over.
#include <gtest/gtest.h>

#include "../module/game_fixture.h"
#include "door/session.h"
#include "hostlink/hooks.h"
#include "platform/drivers/digiboard.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/exit.h"

namespace {

using gametest::DefaultInfo;

enum class Kind { Uart, Fossil, Bios, Digiboard };

// The rate the port runs at, read the way the hardware or its driver tells it.
int32_t PortRate(Kind kind) {
    if (kind == Kind::Uart || kind == Kind::Bios) {
        constexpr uint16_t Com1 = 0x3F8;
        uint8_t lcr = pc::InPort(Com1 + 3);
        pc::OutPort(Com1 + 3, uint8_t(lcr | 0x80));
        uint16_t divisor = uint16_t(pc::InPort(Com1) | pc::InPort(Com1 + 1) << 8);
        pc::OutPort(Com1 + 3, lcr);
        EXPECT_EQ(lcr & 0x3F, 0x03) << "8N1";
        return divisor ? 115200 / divisor : 0;
    }
    pc::Registers r;
    if (kind == Kind::Fossil) {
        static constexpr int32_t Speeds[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
        r.ah(0x1B);
        r.cx = 19;
        r.es = 0x5000;
        r.di = 0;
        pc::Intr(0x14, r);
        uint8_t lineByte = pc::Mem(0x5000, 0x12);
        EXPECT_EQ(lineByte & 0x1F, 0x03) << "8N1";
        return Speeds[lineByte >> 5];
    }
    r.ah(0x0C);
    pc::Intr(0x14, r);
    EXPECT_EQ(r.ch(), 3) << "8 data bits";
    return drivers::DigiBaudOfCode(r.cl());
}

struct Case {
    const char* name;
    Kind kind;
    const char* handedOver;  // INFO line 11
    int32_t setting;         // com1.baud
    int32_t port;            // the rate the port is locked at
    const char* writtenBack;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandOverRate : public gametest::GameFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(HandOverRate, PortAndInfo) {
    const Case& c = GetParam();
    MakeGame();
    auto info = DefaultInfo();
    info[10] = c.handedOver;
    info[11] = c.kind == Kind::Uart ? "INTERNAL" : "FOSSIL";
    WriteInfo(info);
    Settings().com[0].baud = c.setting;
    Settings().driver = c.kind == Kind::Fossil      ? host::Driver::Fossil
                        : c.kind == Kind::Digiboard ? host::Driver::Digiboard
                                                    : host::Driver::None;
    std::vector<std::string> args = {"/N1"};
    if (c.kind == Kind::Bios) args.push_back("/D3");
    if (c.kind == Kind::Digiboard) args.push_back("/D4");
    Boot(args);
    int32_t port = 0;
    const Kind kind = c.kind;
    RunToEnd([&port, kind] {
        hostlink::StartHostLink();
        hostlink::StartSession();
        port = PortRate(kind);
        rt::Halt(0);
    });
    EXPECT_EQ(port, c.port);
    auto lines = InfoLines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[10], c.writtenBack);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandOverRate,
    ::testing::Values(
        Case{"UartAtTheHandedOverRate", Kind::Uart, "19200", 38400, 19200, "19200"},
        Case{"FossilAtTheHandedOverRate", Kind::Fossil, "19200", 38400, 19200, "19200"},
        Case{"BiosAtTheHandedOverRate", Kind::Bios, "19200", 38400, 19200, "19200"},
        Case{"DigiboardAtTheHandedOverRate", Kind::Digiboard, "19200", 38400, 19200, "19200"},
        Case{"UartAtTheSettingWithoutOne", Kind::Uart, "0", 57600, 57600, "57600"},
        Case{"FossilAtTheDefaultWithoutOne", Kind::Fossil, "0", 38400, 38400, "38400"},
        Case{"DigiboardAtTheSettingWithoutOne", Kind::Digiboard, "0", 115200, 115200, "115200"},
        // The BIOS cannot tell a port's rate: nothing to learn, nothing invented.
        Case{"BiosAtTheSettingWithoutOne", Kind::Bios, "0", 9600, 9600, "0"},
        // No port runs at this: it stays at the setting, the file says what it said.
        Case{"UartWithARateNoPortHas", Kind::Uart, "12345", 38400, 38400, "12345"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
