// The caller's record in the host game's PLAYER.DAT: 236 bytes, little endian, read and written
// whole. Only the fields below are used; every other byte goes back as it was read.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/runtime/shortstring.h"

namespace hostlink {

constexpr size_t PlayerRecordSize = 236;

struct PlayerRecord {
    uint8_t raw[PlayerRecordSize]{};

    int16_t forestFights() const { return I16(105); }
    void forestFights(int16_t v) { I16(105, v); }
    int16_t charm() const { return I16(121); }
    void charm(int16_t v) { I16(121, v); }
    int16_t expMultiplier() const { return I16(127); }
    void expMultiplier(int16_t v) { I16(127, v); }
    uint8_t clearedFlagA() const { return raw[155]; }
    void clearedFlagA(uint8_t v) { raw[155] = v; }
    int32_t experience() const { return I32(158); }
    void experience(int32_t v) { I32(158, v); }
    uint8_t clearedFlagB() const { return raw[170]; }
    void clearedFlagB(uint8_t v) { raw[170] = v; }

private:
    int16_t I16(size_t o) const { return int16_t(raw[o] | (raw[o + 1] << 8)); }
    void I16(size_t o, int16_t v) {
        raw[o] = uint8_t(v);
        raw[o + 1] = uint8_t(uint16_t(v) >> 8);
    }
    int32_t I32(size_t o) const {
        return int32_t(uint32_t(raw[o]) | (uint32_t(raw[o + 1]) << 8) |
                       (uint32_t(raw[o + 2]) << 16) | (uint32_t(raw[o + 3]) << 24));
    }
    void I32(size_t o, int32_t v) {
        for (int i = 0; i < 4; ++i) raw[o + i] = uint8_t(uint32_t(v) >> (8 * i));
    }
};
static_assert(sizeof(PlayerRecord) == PlayerRecordSize);

// What the host link keeps of the player record for the program's run, as at program start.
struct PlayerState {
    // Full name of the player file; "PLAYER.DAT" until ReadNodeInfo puts the drop-file path in
    // front.
    rt::ShortString<79> playerFilePath = "PLAYER.DAT";
    PlayerRecord playerRecord;  // the buffer
    uint16_t recordNumber = 0;  // from line 1 of the hand-over file
    bool playerLoaded = false;  // set by LoadPlayer
};
extern PlayerState playerState;
inline rt::ShortString<79>& playerFilePath = playerState.playerFilePath;
inline PlayerRecord& playerRecord = playerState.playerRecord;
inline uint16_t& recordNumber = playerState.recordNumber;
inline bool& playerLoaded = playerState.playerLoaded;

// Back to the start values (tests run several sessions in one process).
void ResetPlayer();

// Reads record recordNumber into the buffer and sets playerLoaded. A record past the end of
// the file is an I/O error (the runtime's report, exit code = the error number).
void LoadPlayer();
// Writes the buffer as record recordNumber.
void SavePlayer();
// LoadPlayer when not loaded yet, clears the two flag bytes, SavePlayer.
void SaveAfterReward();

// Saturating adjusters on the buffer only.
void AddForestFights(int16_t change);
void AddExperience(int32_t change);

}  // namespace hostlink
