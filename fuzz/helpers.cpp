// The number and case helpers on any text: the strict reading agrees with the lenient one when
// it succeeds and points inside the text when it fails; digits alone never give a negative
// number; proper case keeps the length and is stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/helpers.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const int32_t lenient = support::TextToInt(text);
    uint16_t errorPos = 0xFFFF;
    const int32_t strict = support::TextToIntStrict(text, errorPos);
    if (errorPos == 0) {
        Check(strict == lenient);
    } else {
        Check(strict == 0);
        Check(errorPos >= 1 && errorPos <= text.size() + 1);
    }

    Check(support::DigitsToInt(text) >= 0);

    const rt::String proper = support::ProperCase(text);
    Check(proper.size() == std::min(text.size(), rt::String::capacity()));
    Check(support::ProperCase(proper.view()).view() == proper.view());
    return 0;
}
