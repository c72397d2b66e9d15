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

// The folder for this user's sockets (runtimeFolder), or why there is none.
Result<QString> runtimeDirectory();

} // namespace lumetra::shell
