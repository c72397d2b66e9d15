#pragma once
// Recognises the one launch the launcher serves itself: `lumetra [--data-dir D] action correct|lookup`,
// which a compositor starts on every hotkey press and which only hands the action to the running instance.
// Any other launch, and any data folder it cannot name exactly as the application does, is the application's.
#include <optional>
#include <string>
#include <vector>

namespace lumetra::shell {

struct LaunchEnvironment {
    std::string home;          // $HOME
    std::string xdgConfigHome; // $XDG_CONFIG_HOME
    std::string workingDir;    // for a relative --data-dir
    std::string identifier;    // the application's name, the last part of its standard config folder
};

struct ActionForward {
    std::string key;  // the data folder's config folder: the running instance's socket is named after it
    std::string line; // what the instance is sent
};

std::optional<ActionForward> actionForward(const std::vector<std::string>& arguments,
                                           const LaunchEnvironment& env);

} // namespace lumetra::shell
