#pragma once
// Where the per-user files live: the XDG folders for dev.lumetra.app, or everything under --data-dir.
// Everything in them is private to the user: folders 0700, files 0600.
#include "core/base/result.hpp"

#include <QString>

namespace lumetra::shell {

struct Paths {
    QString config;    // lumetra.db, .window-state.json
    QString data;      // settings.json, local-storage.json
    QString logs;      // Lumetra.log and its archives
    QString autostart; // the desktop's autostart folder (never one a desktop reads under --data-dir)

    static Paths standard();
    static Paths under(const QString& root);
    // Creates the folders 0700 and takes group and other access away from them and the files in them (a
    // folder or file left by an older version); false when a folder cannot be made.
    bool ensure() const;
};

// The launcher beside this executable, named as PATH finds it when that is the same file (the
// /usr/bin/lumetra of a package), else by its own path.
QString launcherPath();

// Files the process creates from now on are private to the user (umask 077).
void makeNewFilesPrivate();

// The folder for this run's sockets: the private folder this run made in place of a refused runtime folder,
// else the runtime folder (runtimeFolder), or why there is none.
Result<QString> runtimeDirectory();
// Makes, on the first call, the private folder this run uses for its sockets in place of a refused runtime
// folder; later calls give the same one.
Result<QString> privateRuntimeDirectory();
// Removes that folder (when empty) at the end of its use; runtimeDirectory() is the runtime folder again.
void releasePrivateRuntimeDirectory();

} // namespace lumetra::shell
