/*
 * Works out the per-user folders, from Qt's standard locations or below a given root, and creates
 * them on request.
 */
#include "shell/paths.hpp"

#include <QDir>
#include <QStandardPaths>

namespace lumetra::shell {

Paths Paths::standard() {
    Paths p;
    p.config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    p.data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    p.logs = p.data + QStringLiteral("/logs");
    return p;
}

Paths Paths::under(const QString& root) {
    // Made absolute so that a later change of working directory cannot move a relative root.
    const QString base = QDir(root).absolutePath();
    return Paths{base + QStringLiteral("/config"), base + QStringLiteral("/data"), base + QStringLiteral("/logs")};
}

bool Paths::ensure() const {
    QDir dir;
    // mkpath also creates missing parents and succeeds for an existing folder.
    return dir.mkpath(config) && dir.mkpath(data) && dir.mkpath(logs);
}

} // namespace lumetra::shell
