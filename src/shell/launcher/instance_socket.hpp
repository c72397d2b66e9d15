#pragma once
// Where the running instance listens, and how a later launch hands it its arguments. Plain C++ and socket
// calls only: the launcher, which the compositor starts on every hotkey press, links nothing else.
#include <string>

namespace lumetra::shell {

// The folder for this user's sockets: $XDG_RUNTIME_DIR/dev.lumetra.app, or dev.lumetra.app-<uid> in the
// temporary folder when XDG_RUNTIME_DIR is unset. Created 0700; one that is not a folder owned by this user
// (another account's, a symbolic link) is refused: path is then empty, problem says why, and taken and
// owner name the refused path and the uid it belongs to (-1 when it could not be read).
struct RuntimeFolder {
    std::string path;
    std::string problem;
    std::string taken;
    long long owner = -1;
};
RuntimeFolder runtimeFolder();

// Where the standard folder is refused, a run makes a private one of its own for its sockets (mkdtemp, 0700:
// never the refused path) and records it in the file named by runtimeFolderRecord(key), in the data's own
// config folder, so that later launches for the same data reach it.
RuntimeFolder makePrivateRuntimeFolder();
std::string runtimeFolderRecord(const std::string& key);
// The recorded folder when it is still one this run could have made: a folder in the temporary folder
// named for this user, owned by this user and private; empty otherwise.
std::string recordedRuntimeFolder(const std::string& key);
// The folder where a running instance for key listens: the standard one, else the recorded one.
RuntimeFolder instanceFolder(const std::string& key);

// The socket's file name for one data folder (the key is its config folder).
std::string instanceSocketName(const std::string& key);

enum class Handover {
    Taken,         // the listener took the line
    NobodyListens, // no listener, or it went away before answering
    Foreign,       // another account listens there: nothing was sent
};
// Sends one line (a JSON array of arguments and '\n') to the listener at path, waiting up to 500 ms for the
// connection and 2 s for the answer; peer gets the listener's uid when it could be read.
Handover handOver(const std::string& path, const std::string& line, long long& peer);

} // namespace lumetra::shell
