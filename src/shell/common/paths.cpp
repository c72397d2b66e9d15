/*
 * Works out the per-user folders and the launcher's path, makes the folders private, and decides
 * where this run keeps its sockets. That last choice is one shared optional:
 * privateRuntimeDirectory fills it, runtimeDirectory prefers it to the standard folder, and
 * releasePrivateRuntimeDirectory clears it.
 */
#include "shell/common/paths.hpp"

#include "shell/launcher/instance_socket.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>
#include <sys/stat.h>

namespace lumetra::shell {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Takes group and other access away from path; symbolic links are left alone (lstat).
void tighten(const QString& path, mode_t wanted) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // chmod follows links, so a link must be skipped or its target would change. Otherwise the
    // owner's bits are kept and the wanted ones added: a 0644 file becomes 0600, a 0755 file 0700.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0)
        return;
    ::chmod(native.constData(), (st.st_mode & 0700) | (wanted & 0700));
}

bool ensurePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    tighten(path, kPrivateFolder);
    // Only files directly in the folder are visited; subfolders are not entered, which is why
    // ensure handles logs separately even when it lies inside data.
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (files.hasNext())
        tighten(files.next(), kPrivateFile);
    return true;
}

} // namespace

Paths Paths::standard() {
    Paths p;
    p.config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    p.data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    p.logs = p.data + QStringLiteral("/logs");
    p.autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/autostart");
    return p;
}

Paths Paths::under(const QString& root) {
    // Made absolute so that a relative root keeps its meaning if the working directory changes
    // later.
    const QString base = QDir(root).absolutePath();
    return Paths{base + QStringLiteral("/config"), base + QStringLiteral("/data"),
                 base + QStringLiteral("/logs"), base + QStringLiteral("/autostart")};
}

bool Paths::ensure() const {
    // Stops at the first folder that cannot be made; autostart is neither created nor tightened.
    return ensurePrivateFolder(config) && ensurePrivateFolder(data) && ensurePrivateFolder(logs);
}

QString launcherPath() {
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/lumetra");
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("lumetra"));
    // Canonical paths resolve links, so a link on PATH that leads to the launcher beside this
    // executable counts as the same file.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(own).canonicalFilePath())
        return onPath;
    return own;
}

void makeNewFilesPrivate() {
    ::umask(077);
}

namespace {

std::optional<RuntimeFolder>& privateFolder() {
    static std::optional<RuntimeFolder> folder;
    return folder;
}

} // namespace

Result<QString> runtimeDirectory() {
    // Once this run has its own folder, every socket of the run stays there.
    if (const auto& own = privateFolder(); own && !own->path.empty())
        return QString::fromStdString(own->path);
    const RuntimeFolder folder = runtimeFolder();
    if (folder.path.empty())
        return Error{folder.problem};
    return QString::fromStdString(folder.path);
}

void releasePrivateRuntimeDirectory() {
    auto& folder = privateFolder();
    // Removed only when empty: nothing another process put there goes with it.
    if (folder && !folder->path.empty())
        QDir().rmdir(QString::fromStdString(folder->path));
    folder.reset();
}

Result<QString> privateRuntimeDirectory() {
    auto& folder = privateFolder();
    // A failed attempt is stored too, with an empty path, so later calls report the same problem
    // without trying again until the folder is released.
    if (!folder)
        folder = makePrivateRuntimeFolder();
    if (folder->path.empty())
        return Error{folder->problem};
    return QString::fromStdString(folder->path);
}

} // namespace lumetra::shell
