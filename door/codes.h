// The control-code interpreter: ^P (byte 16) codes in printed text set colours, move the cursor,
// clear, pause and choose the output target. The parser's state lives for the whole run, so a
// code begun at the end of one text is finished by the next one.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/shortstring.h"

namespace door {

constexpr char CodeLead = 16;  // ^P

enum class InterpretMode : uint8_t { Display, Strip };

// Filters the text (textFilterHook, once per call) and runs the interpreter over it. Display
// mode carries the codes out and gives an empty text; strip mode gives the visible text.
rt::String Interpret(std::string_view text, InterpretMode mode);
// Interpret(text, Strip): the visible form.
rt::String StripCodes(std::string_view text);

// The column / row moves of ^PX and ^PY: no sign absolute, "+" relative capped at the limit,
// "-" relative down to 1 (0 when n equals current).
uint8_t MoveCoordinate(uint8_t current, uint8_t limit, char sign, uint8_t n);

// Puts the parser back to its program-start state (Idle, empty buffers). Only a new program run
// does this; the in-process test fixture calls it when it boots a fresh machine.
void ResetInterpreter();

}  // namespace door
