#include "hostlink/player.h"

#include "platform/runtime/files.h"
#include "support/helpers.h"

namespace hostlink {

PlayerState playerState;

void ResetPlayer() { playerState = {}; }

void LoadPlayer() {
    rt::RecordFile f(PlayerRecordSize);
    f.Assign(playerFilePath);
    f.Reset();
    f.Seek(recordNumber);
    // Read into a copy so a failed read leaves the buffer as it was.
    PlayerRecord r;
    f.Read(r.raw);
    f.Close();
    playerRecord = r;
    playerLoaded = true;
}

void SavePlayer() {
    rt::RecordFile f(PlayerRecordSize);
    f.Assign(playerFilePath);
    f.Reset();
    f.Seek(recordNumber);
    f.Write(playerRecord.raw);
    // On the disk before the host game or another node reads it, whatever happens next.
    f.Commit();
    f.Close();
}

void SaveAfterReward() {
    if (!playerLoaded) LoadPlayer();
    playerRecord.clearedFlagA(0);
    playerRecord.clearedFlagB(0);
    SavePlayer();
}

void AddForestFights(int16_t change) {
    playerRecord.forestFights(support::SaturatingAdd16(change, playerRecord.forestFights()));
}

void AddExperience(int32_t change) {
    playerRecord.experience(support::SaturatingAdd32(change, playerRecord.experience()));
}

}  // namespace hostlink
