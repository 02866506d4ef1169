// Booting a whole machine for a test: headless sysop side, virtual clock, and the settings in
// force while it boots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"

namespace platformtest {

// A headless machine on the virtual clock, which starts at hour o'clock.
inline host::Settings HeadlessVirtual(int hour) {
    host::Settings s;
    s.clock.mode = host::ClockMode::Virtual;
    s.clock.startNsOfDay = int64_t(hour) * 3600 * 1000000000;
    s.sysopScreen = host::SysopScreen::Headless;
    return s;
}

// Boots with s. Boot hands s to every unit it starts, but the host's line tap (recordDir) and
// the sysop terminal read the settings in force, as in the program, so s is in force for the
// boot and the ones before are put back after it.
inline ::testing::AssertionResult BootInForce(const host::Settings& s) {
    std::string error;
    host::Settings saved = host::CurrentSettings();
    host::CurrentSettings() = s;
    bool booted = pc::Boot(s, error);
    host::CurrentSettings() = saved;
    if (booted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
}

}  // namespace platformtest
