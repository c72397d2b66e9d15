#include "shell/launcher/update_watch.hpp"

#include "core/app/updates/handover.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {

using namespace lumetra::updates;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void sleepMs(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Replaces this process with the installation's launcher; answers only when that failed.
int become(const std::string& installDir, const std::vector<std::string>& arguments) {
    const std::string launcher = installDir + "/bin/lumetra";
    std::vector<char*> argv{const_cast<char*>(launcher.c_str())};
    for (const std::string& arg : arguments)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(launcher.c_str(), argv.data());
    std::fprintf(stderr, "lumetra: cannot start %s: %s\n", launcher.c_str(), std::strerror(errno));
    return 127;
}

// The new version in a process group of its own, so that ending it ends whatever it started.
pid_t start(const std::string& installDir, const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::_exit(become(installDir, arguments));
    }
    if (child > 0)
        ::setpgid(child, child);
    return child;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Swaps the kept copy back in and removes the failed one.
bool putBack(const std::string& previous, const std::string& installDir) {
    if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, installDir.c_str(), RENAME_EXCHANGE) == 0) {
        removeTree(previous);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exchange: two renames, the first undone when the second fails.
    const std::string failed = installDir + ".failed";
    removeTree(failed);
    if (std::rename(installDir.c_str(), failed.c_str()) != 0)
        return false;
    if (std::rename(previous.c_str(), installDir.c_str()) != 0) {
        std::rename(failed.c_str(), installDir.c_str());
        return false;
    }
    removeTree(failed);
    return true;
}

} // namespace

int finishUpdate(const std::string& installDir, const std::string& version,
                 const std::vector<std::string>& arguments, int limitSeconds) {
    const std::string previous = installDir + kPreviousSuffix;
    const std::string marker = previous + "/" + kStartedMarker;
    // Without a kept copy there is nothing to go back to: the new version simply runs.
    if (!exists(previous))
        return become(installDir, arguments);
    // Once the new version has marked its start, the kept copy is no longer needed.
    auto started = [&] {
        if (!exists(marker))
            return false;
        removeTree(previous);
        return true;
    };
    const pid_t child = start(installDir, arguments);
    bool running = child > 0;
    const long limitMs = (limitSeconds > 0 ? limitSeconds : kStartLimitSeconds) * 1000L;
    for (long waited = 0; running && waited < limitMs; waited += 100) {
        if (started())
            return 0;
        if (::waitpid(child, nullptr, WNOHANG) == child)
            running = false;
        else
            sleepMs(100);
    }
    // A version that marked its start and ended at once (the user quit it) did start.
    if (started())
        return 0;
    if (running) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    std::fprintf(stderr, "lumetra: version %s did not start; putting the previous version back\n",
                 version.c_str());
    if (!putBack(previous, installDir)) {
        std::fprintf(stderr, "lumetra: cannot put the previous version back: %s\n", std::strerror(errno));
        return 1;
    }
    std::ofstream(installDir + "/" + kFailedUpdateRecord, std::ios::trunc) << version << '\n';
    return become(installDir, arguments);
}

} // namespace lumetra::shell
