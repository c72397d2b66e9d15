// `lumetra`: hands a hotkey action to the running instance itself (a compositor starts it on every press, and
// the application proper takes tens of milliseconds only to load its libraries); everything else, and an
// action no instance took, is run by the application, `lumetra-core` beside it, in this same process. After
// an update the previous version's launcher also watches the new version's first start.
#include "core/app/updates/handover.hpp"
#include "shell/launcher/action_forward.hpp"
#include "shell/launcher/instance_socket.hpp"
#include "shell/launcher/update_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string workingDir() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string ownFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    const std::string self(buffer, size_t(n));
    return self.substr(0, self.rfind('/'));
}

bool forwarded(const std::vector<std::string>& arguments) {
    using namespace lumetra::shell;
    const auto forward =
        actionForward(arguments, LaunchEnvironment{environment("HOME"), environment("XDG_CONFIG_HOME"),
                                                   workingDir(), LUMETRA_IDENTIFIER});
    if (!forward)
        return false;
    const RuntimeFolder folder = runtimeFolder();
    long long peer = -1;
    return !folder.path.empty() && handOver(folder.path + "/" + instanceSocketName(forward->key),
                                            forward->line, peer) == Handover::Taken;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], lumetra::updates::kFinishUpdateOption) == 0)
        return lumetra::shell::finishUpdate(argv[2], argv[3], std::vector<std::string>(argv + 5, argv + argc),
                                            std::atoi(argv[4]));
    if (forwarded(std::vector<std::string>(argv + 1, argv + argc)))
        return 0;
    const std::string core = ownFolder() + "/lumetra-core";
    ::execv(core.c_str(), argv);
    std::fprintf(stderr, "lumetra: cannot start %s: %s\n", core.c_str(), std::strerror(errno));
    return 127;
}
