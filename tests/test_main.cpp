// Shared main for every test program: GoogleTest with its usual flags.
//
// Doors started by a test (in process or as the real binary) open their console sockets in a
// directory of this test process's own, so tests running side by side never see each other's
// nodes, nor the sysop's real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string dir =
        (std::filesystem::temp_directory_path() / "door-test-consoles-XXXXXX").string();
    const bool own = mkdtemp(dir.data()) != nullptr;
    if (own) setenv("DOOR_CONSOLE_DIR", dir.c_str(), 0);
    const int result = RUN_ALL_TESTS();
    if (own) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return result;
}
