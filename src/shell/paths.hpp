#pragma once
// Where the per-user files live: the XDG folders for dev.lumetra.app, or everything under --data-dir.
#include <QString>

namespace lumetra::shell {

struct Paths {
    QString config; // lumetra.db, .window-state.json
    QString data;   // settings.json, local-storage.json
    QString logs;   // Lumetra.log and its archives

    static Paths standard();
    static Paths under(const QString& root);
    // Creates the folders; false when one cannot be made.
    bool ensure() const;
};

} // namespace lumetra::shell
