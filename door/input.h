// Input: the caller's keys from the port and the sysop's keys from the local keyboard merged
// into one stream, with the caller's ANSI cursor keys turned into the PC's extended-key form
// (the byte 0, then the scan code), line input, the pause prompt and two choice prompts.
//
// Every wait for a key keeps the session alive: the status line is refreshed and the watchdogs
// (carrier, time limit, keyboard timeout, port abort, port status) run while nothing is typed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/shortstring.h"

namespace door {

// Where the key that KeyAvailable found comes from.
constexpr uint8_t KeySourceLocal = 0;
constexpr uint8_t KeySourcePort = 1;
constexpr uint8_t KeySourceNone = 2;

// What the input unit keeps between calls, as at program start.
struct InputState {
    // Keys handed out, first one first, before anything newly typed. The cursor-key
    // translation appends to it; SysopKey replaces its contents with an extended key it does
    // not handle.
    rt::ShortString<50> pendingKeys;
    // 0 local keyboard, 1 port, 2 none (2 at start). KeyAvailable sets it; SysopKey sets it to
    // 2 after handling a key, which makes the waiting GetKey wait for the next one.
    uint8_t keySource = KeySourceNone;
};
extern InputState inputState;
inline rt::ShortString<50>& pendingKeys = inputState.pendingKeys;
inline uint8_t& keySource = inputState.keySource;

// True when a key can be read without waiting; sets keySource. The local keyboard is asked
// before the port, so a sysop key wins over a caller's key arriving at the same moment.
bool KeyAvailable();
// The next key from any source; waits for one, running the watchdogs while it waits. A sysop
// function key is carried out inside the wait and is not returned.
char GetKey();
// One key from the port, with the cursor-key translation: ESC [ A/B/C/D give the letter now and
// queue 0 and H/P/M/K in pendingKeys (GetKey then delivers the 0 in place of the letter).
char ReadRemoteKey();
// What a typed control byte (below 32) is shown as. Typed keys are the caller's, and the caller
// must not be able to drive either screen.
constexpr char TypedControlShown = '.';
// Shows typed keys as plain characters (a control byte as TypedControlShown): neither the text filter nor the control-code
// interpreter sees them, so a typed ^P code or host colour code is shown, never carried out, and
// no typed byte starts an ANSI sequence on the sysop's screen.
void EchoTyped(std::string_view typed);
// Line input with echo (EchoTyped) and backspace, ended by Enter (neither stored nor echoed); then a new
// line. Characters beyond 255 are echoed but not kept.
rt::String ReadLine();
// Shows the prompt (centred on column 40 when centre is set), waits for one key, erases the
// prompt and puts the colours back.
void Pause(bool centre, std::string_view prompt);
// Pause(false, "^PC0F<PAUSE>"), then the cursor to column 1 of the current row.
void MorePrompt();
// Waits, without echo, for one of the allowed keys (upper-cased). A default other than a space
// makes Enter count as that default.
char GetKeyInSet(char defaultKey, std::string_view allowed, std::string_view prompt);
// Asks a yes/no question, optionally showing [Y/n] or [N/y], and erases it afterwards.
bool YesNo(bool defaultYes, bool showChoices, std::string_view prompt);

// Empties pendingKeys and sets keySource to none, as at program start; for in-process tests
// that boot the program more than once.
void ResetInput();

}  // namespace door
