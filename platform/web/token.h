// The web console's token: the secret a browser shows to reach anything but the page itself.
#pragma once

#include <string>
#include <string_view>

namespace web {

// 128 random bits from the kernel (getrandom) as 32 lower-case hex digits; empty, with errno
// set, when the kernel gives none. A failure is reported, never replaced by a weaker token.
std::string NewToken();

// Reads the token from a file the sysop keeps: a regular file (not a link to one) owned by this
// user with no permission bits for the group or others, holding one line of 32 to 128 letters,
// digits, '_' or '-' (a newline at its end is fine). False with why saying what is wrong.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& why);

// given == expected, in a time that depends only on expected's length. An empty expected token
// matches nothing.
bool TokenMatches(std::string_view given, std::string_view expected);

}  // namespace web
