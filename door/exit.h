// The door layer's exit routine, which the door layer's start chains.
#pragma once

namespace door {

// Puts its predecessor back, closes the session, discards queued output, returns the port to
// its saved state and restores the screen from before the start.
void DoorExit();

}  // namespace door
