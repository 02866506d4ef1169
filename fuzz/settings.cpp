// The platform's settings file ("key = value" lines, comments) and single settings as the
// environment gives them: a bad line or value is refused with a message, never a crash.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/machine.h"
#include "platform/host/settings.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string file = (fuzz::ProgramDir() / "door.ini").string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    host::Settings s;
    std::string error;
    if (!host::LoadSettingsFile(s, file, true, error)) Check(!error.empty());

    // The first line as a key, the rest as its value.
    const size_t nl = text.find('\n');
    const std::string key = text.substr(0, nl);
    const std::string value = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    host::Settings t;
    error.clear();
    if (!host::ApplySetting(t, key, value, error)) Check(!error.empty());
    return 0;
}
