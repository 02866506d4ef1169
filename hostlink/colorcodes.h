// The host game's colour codes (a backtick and one character) turned into the door layer's ^P
// codes before interpretation. Sits in the door session's text-filter slot.
#pragma once

#include <string_view>

#include "platform/runtime/shortstring.h"

namespace hostlink {

// "`1".."`9" -> ^PF1..^PF9, "`0" ^PFA, "`!" ^PFB, "`@" ^PFC, "`#" ^PFD, "`$" ^PFE, "`%" ^PFF,
// "`B"/"`b" dropped; any other backtick stays as text. The result is cut at 255 characters.
rt::String TranslateColorCodes(std::string_view text);

}  // namespace hostlink
