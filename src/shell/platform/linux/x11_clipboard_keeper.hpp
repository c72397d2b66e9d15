#pragma once
// The application's side of the clipboard keeper: what our clipboard data is as X targets, and starting the
// keeper program that serves them after we have ended.
#include "shell/platform/linux/clipboard_keeper/kept_targets.hpp"

#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace lumetra::shell::linux_backend {

// The targets other clients may ask for, as Qt serves them for this data (text under every text target).
std::vector<clipboard_keeper::KeptTarget> keptTargets(const QMimeData& data);

// The keeper program shipped beside our executable.
std::string clipboardKeeperProgram();

// Starts the keeper, detached in a session of its own, hands it the targets and waits (at most timeoutMs)
// until it owns the clipboard. Its pid, or nullopt when it did not take the clipboard (it is then stopped).
std::optional<int> startClipboardKeeper(const std::string& program,
                                        const std::vector<clipboard_keeper::KeptTarget>& targets,
                                        int timeoutMs);

} // namespace lumetra::shell::linux_backend
