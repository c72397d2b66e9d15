/*
 * Decides from the arguments and environment alone whether a launch is a plain action, and if so
 * builds the key and the line to send. actionForward() checks the arguments, configFolder()
 * derives the key, and plainAbsolute() rejects paths with more than one spelling. Any doubt gives
 * nullopt.
 */
#include "shell/launcher/action_forward.hpp"

namespace lumetra::shell {

namespace {

// An absolute path without empty, "." or ".." parts (a trailing slash is dropped): the form the application
// gives its folders, so the same text names the same socket. nullopt for anything else.
std::optional<std::string> plainAbsolute(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // For "/a/b" the parts are "a" and "b"; "/a//b" has an empty part and is refused. The size
    // test lets "/" itself through.
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (path.size() > 1 && (part.empty() || part == "." || part == ".."))
            return std::nullopt;
        start = end + 1;
    }
    return path;
}

std::optional<std::string> configFolder(const std::optional<std::string>& dataDir,
                                        const LaunchEnvironment& env) {
    if (dataDir) {
        if (dataDir->empty())
            return std::nullopt;
        // With the working folder /home/u, "data" gives /home/u/data/config, while "./data" is
        // refused for its dot.
        const auto root = plainAbsolute(dataDir->front() == '/' ? *dataDir : env.workingDir + "/" + *dataDir);
        if (!root)
            return std::nullopt;
        return *root + "/config";
    }
    if (env.identifier.empty())
        return std::nullopt;
    std::optional<std::string> base;
    // A value that is set but not plain gives nullopt; there is no fallback to the home folder.
    if (!env.xdgConfigHome.empty()) {
        base = plainAbsolute(env.xdgConfigHome);
    } else if (const auto home = plainAbsolute(env.home); home && *home != "/") {
        base = *home + "/.config";
    }
    if (!base)
        return std::nullopt;
    return *base + "/" + env.identifier;
}

} // namespace

std::optional<ActionForward> actionForward(const std::vector<std::string>& arguments,
                                           const LaunchEnvironment& env) {
    std::optional<std::string> dataDir, action;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Both accepted words need a value, so a last argument standing alone is refused.
        if (i + 1 >= arguments.size())
            return std::nullopt;
        if (arg == "--data-dir" && !dataDir)
            dataDir = arguments[++i];
        else if (arg == "action" && !action &&
                 (arguments[i + 1] == "correct" || arguments[i + 1] == "lookup"))
            action = arguments[++i];
        else
            return std::nullopt;
    }
    if (!action)
        return std::nullopt;
    auto key = configFolder(dataDir, env);
    if (!key)
        return std::nullopt;
    // The action is one of two fixed words, so the JSON needs no escaping: ["action","lookup"] and
    // a line break.
    return ActionForward{std::move(*key), "[\"action\",\"" + *action + "\"]\n"};
}

} // namespace lumetra::shell
