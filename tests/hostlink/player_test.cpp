/*
 * Checks the player record in memory and on disk: where its fields lie in the raw bytes, how the
 * adjusters behave at the number limits, and how a record is loaded from and saved to PLAYER.DAT.
 * The file tests keep the expected records in players, apply the same change there as to the
 * global playerRecord, and compare the whole file, so a write that strays into a neighbouring
 * record is caught.
 */
#include "hostlink/player.h"

#include <gtest/gtest.h>

#include "../module/game_fixture.h"
#include "platform/runtime/error.h"

namespace {

using gametest::GameFixture;
using gametest::PatternRecord;
using hostlink::playerRecord;

TEST(PlayerRecordLayout, FieldsAtTheirOffsetsLittleEndian) {
    hostlink::PlayerRecord r;
    r.forestFights(0x1234);
    r.charm(-2);
    r.expMultiplier(0x0102);
    r.experience(0x11223344);
    r.clearedFlagA(7);
    r.clearedFlagB(9);
    EXPECT_EQ(r.raw[105], 0x34);
    EXPECT_EQ(r.raw[106], 0x12);
    // -2 is 0xFFFE in 16 bits, stored low byte first.
    EXPECT_EQ(r.raw[121], 0xFE);
    EXPECT_EQ(r.raw[122], 0xFF);
    EXPECT_EQ(r.raw[127], 0x02);
    EXPECT_EQ(r.raw[128], 0x01);
    EXPECT_EQ(r.raw[155], 7);
    EXPECT_EQ(r.raw[158], 0x44);
    EXPECT_EQ(r.raw[161], 0x11);
    EXPECT_EQ(r.raw[170], 9);
    EXPECT_EQ(r.experience(), 0x11223344);
    EXPECT_EQ(r.charm(), -2);
}

// Values may go below zero; only the type's range holds them. So -32767 - 3 stops at -32768
// instead of wrapping to 32766, while 10 - 32768 gives a plain -32758.
TEST(PlayerAdjusters, SaturateAtTheLimitsNotAtZero) {
    struct {
        int16_t start, change, result;
    } fights[] = {{3, -3, 0}, {-32767, -3, -32768}, {-32768, -3, -32768}, {32766, 3, 32767}};
    for (const auto& c : fights) {
        playerRecord.forestFights(c.start);
        hostlink::AddForestFights(c.change);
        EXPECT_EQ(playerRecord.forestFights(), c.result) << c.start;
    }
    struct {
        int32_t start, change, result;
    } exp[] = {
        {2147483600, 100, 2147483647}, {10, -32768, -32758}, {-2147483600, -100, -2147483647 - 1}};
    for (const auto& c : exp) {
        playerRecord.experience(c.start);
        hostlink::AddExperience(c.change);
        EXPECT_EQ(playerRecord.experience(), c.result) << c.start;
    }
}

class PlayerFile : public GameFixture {};

TEST_F(PlayerFile, LoadAndSaveTouchOnlyTheirRecord) {
    MakePlayers(3);
    WritePlayers();
    Boot();
    // First and last of three records, so both ends of the file are covered; the second round also
    // finds the first one's change still in place.
    for (uint16_t n : {uint16_t(0), uint16_t(2)}) {
        ASSERT_EQ(RunToEnd([n] {
                      hostlink::StartHostLink();
                      hostlink::recordNumber = n;
                      hostlink::LoadPlayer();
                  }),
                  doortest::NotEnded);
        EXPECT_TRUE(hostlink::playerLoaded);
        EXPECT_EQ(std::memcmp(playerRecord.raw, players[n].raw, 236), 0) << "record " << n;
        playerRecord.charm(-5);
        // The outermost bytes of the 236-byte record are flipped, so a save that is short or
        // shifted by one byte shows up.
        playerRecord.raw[0] ^= 0xFF;
        playerRecord.raw[235] ^= 0xFF;
        ASSERT_EQ(RunToEnd(hostlink::SavePlayer), doortest::NotEnded);
        players[n] = playerRecord;
        ExpectPlayersOnDisk(players);
    }
}

TEST_F(PlayerFile, SaveAfterRewardLoadsFirstAndClearsTheTwoFlags) {
    MakePlayers(2);
    WritePlayers();
    Boot();
    ASSERT_EQ(RunToEnd([] {
                  hostlink::StartHostLink();
                  hostlink::recordNumber = 1;
                  // Called without LoadPlayer before it. If it did not load by itself, whatever an
                  // earlier test left in the buffer would be written over record 1.
                  hostlink::SaveAfterReward();
              }),
              doortest::NotEnded);
    EXPECT_TRUE(hostlink::playerLoaded);
    players[1].clearedFlagA(0);
    players[1].clearedFlagB(0);
    ExpectPlayersOnDisk(players);
}

TEST_F(PlayerFile, RecordPastTheEndIsAnIoError) {
    MakePlayers(3);
    WritePlayers();
    Boot();
    int code = RunToEnd([] {
        hostlink::StartHostLink();
        // Records count from 0, so number 3 would start at 3 * 236 = 708, exactly the end of the
        // file, and there is nothing to read.
        hostlink::recordNumber = 3;
        hostlink::LoadPlayer();
    });
    EXPECT_EQ(code, rt::ErrDiskRead);
    EXPECT_FALSE(hostlink::playerLoaded);
    ExpectPlayersOnDisk(players);
}

// No WritePlayers here, so there is no PLAYER.DAT, and the exit code is 2 rather than the
// ErrDiskRead of a record past the end.
TEST_F(PlayerFile, MissingFileIsAnIoError) {
    Boot();
    int code = RunToEnd([] {
        hostlink::StartHostLink();
        hostlink::LoadPlayer();
    });
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(hostlink::playerLoaded);
}

}  // namespace
