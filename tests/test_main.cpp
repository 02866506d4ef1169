// Shared main for every test program: GoogleTest with its usual flags.
//
// Doors started by a test (in process or as the real binary) open their console sockets in a
// directory of this test process's own, so tests running side by side never see each other's
// nodes, nor the sysop's real ones. The directory goes however the tests end: they run in a child
// process, and this one removes the directory once the child has ended (exit, crash or signal),
// then ends as the child did. Its name carries this process's id, so a directory left by a test
// program that was killed outright (SIGKILL) is removed by a later one the same user starts,
// once it has been left alone for an hour (a process of another pid namespace sharing this
// temporary directory is not seen, and its directory is not taken from under it meanwhile).
// (To debug a test in gdb: set follow-fork-mode child.)
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* Prefix = "door-test-consoles-";

// Removes this user's directories whose test program is gone (door-test-consoles-<pid>-XXXXXX).
void RemoveAbandoned(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Prefix, 0) != 0) continue;
        const char* digits = name.c_str() + std::strlen(Prefix);
        char* end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || *end != '-' || pid <= 0) continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid() || time(nullptr) - st.st_mtime < 3600)
            continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

volatile pid_t testChild = 0;

void PassOn(int sig) {
    if (testChild > 0) kill(testChild, sig);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const fs::path tmp = fs::temp_directory_path();
    RemoveAbandoned(tmp);
    std::string dir = (tmp / (Prefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(dir.data()) == nullptr) return RUN_ALL_TESTS();
    setenv("DOOR_CONSOLE_DIR", dir.c_str(), 0);

    // The signals are held across the fork, so none can end only this process before its
    // handlers are in place.
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The tests end with this process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (getppid() != parent) _exit(1);
        return RUN_ALL_TESTS();
    }
    int status = 0;
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        status = RUN_ALL_TESTS();
    } else {
        // A signal sent to the test program reaches the tests; this process waits for them.
        // The terminal's Ctrl-C and Ctrl-\ reach them already (they share the process group):
        // passed on as well they would count twice.
        testChild = child;
        struct sigaction pass {};
        pass.sa_handler = PassOn;
        sigemptyset(&pass.sa_mask);
        for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &pass, nullptr);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGQUIT, SIG_IGN);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (child < 0) return status;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
