/*
 * Replaces an installed application folder with the contents of an update archive and keeps the
 * replaced version beside it. installArchive() stages the archive next to the installation, lists
 * it, unpacks it and checks it, and only then swaps the folders through exchange(). The remaining
 * functions belong to later moments: reportStarted() marks that the new version runs,
 * restorePreviousInstall() swaps back, and the failed-update functions read and extend a small
 * record. They share no memory, only files and the folder name from previousInstallPath(), so they
 * can run in different processes.
 */
#include "core/app/updates/installer.hpp"

#include "core/app/updates/handover.hpp"
#include "core/app/updates/updater.hpp"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace lumetra::updates {

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

// Applied to the folder about to be replaced; the unpacked archive has to pass the stricter
// isCompleteInstallation() instead.
bool isInstallation(const QString& dir) {
    return QFileInfo(dir + "/" + kInstallMarker).isFile() &&
           isExecutableFile(dir + "/" + kInstalledExecutable) &&
           isExecutableFile(dir + "/" + kInstalledViewHost);
}

bool isCompleteInstallation(const QString& dir) {
    return QFileInfo(dir + "/" + kInstallMarker).isFile() &&
           std::all_of(kArchiveExecutables.begin(), kArchiveExecutables.end(),
                       [&](const char* exe) { return isExecutableFile(dir + "/" + exe); });
}

// Swaps two directory entries in one step where the file system can; otherwise by two renames, putting the
// first back when the second fails.
void exchange(const QString& a, const QString& b) {
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
    // Needs both paths to exist. The exchange is atomic, so at no moment is the installation path
    // empty.
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return;
    // These two errors mean that the file system or the kernel does not know the exchange flag.
    // Any other, such as missing permission, would stop plain renames too, and nothing has been
    // moved yet.
    if (errno != EINVAL && errno != ENOSYS)
        throw UpdateError(UpdateFailure::InstallFailed,
                          std::string("could not replace the installation: ") + std::strerror(errno));
    // The fallback goes through a third name: b becomes b.swap, a becomes b, then b.swap becomes
    // a. Between the first two steps b does not exist.
    const QByteArray parked = pb + ".swap";
    if (std::rename(pb.constData(), parked.constData()) != 0)
        throw UpdateError(UpdateFailure::InstallFailed,
                          std::string("could not replace the installation: ") + std::strerror(errno));
    if (std::rename(pa.constData(), pb.constData()) != 0) {
        // Saved first, because the rename that puts b back may overwrite errno and the message
        // would then name the wrong cause.
        const int failure = errno;
        std::rename(parked.constData(), pb.constData());
        throw UpdateError(UpdateFailure::InstallFailed,
                          std::string("could not replace the installation: ") + std::strerror(failure));
    }
    if (std::rename(parked.constData(), pa.constData()) != 0)
        throw UpdateError(UpdateFailure::InstallFailed,
                          std::string("could not keep the previous installation: ") + std::strerror(errno));
}

// Runs tar to its end and answers what it wrote to its output; its messages go into the error (and so only
// to the log).
QCoro::Task<QString> runTar(QStringList arguments) {
    // The process lives in the coroutine's frame across the wait. The arguments are taken by value
    // for the same reason: a reference could dangle once the caller's temporary is gone.
    QProcess tar;
    tar.setProgram("tar");
    tar.setArguments(arguments);
    // The listing's type letters and quoting are read below: they must not depend on the user's locale.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    tar.setProcessEnvironment(env);
    tar.start();
    // Waits up to five minutes without blocking the event loop. The state is tested afterwards to
    // tell a tar that is still running from one that has ended.
    co_await qCoro(tar).waitForFinished(300000);
    if (tar.state() != QProcess::NotRunning) {
        tar.kill();
        // Gives the killed process up to three seconds to end, so that it is normally gone before
        // the QProcess is destroyed.
        tar.waitForFinished(3000);
        throw UpdateError(UpdateFailure::BrokenDownload, "unpacking the update took too long");
    }
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        throw UpdateError(
            UpdateFailure::BrokenDownload,
            "the update archive could not be unpacked: " +
                QString::fromLocal8Bit(tar.readAllStandardError()).trimmed().left(300).toStdString());
    co_return QString::fromLocal8Bit(tar.readAllStandardOutput());
}

// A missing or unreadable file gives an empty string, which installArchive() reports as "none".
// Trimming drops the line break at the end of the file.
std::string installedVersion(const QString& dir) {
    QFile file(dir + "/" + kInstalledVersionFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed().toStdString();
}

} // namespace

// Links, devices and pipes could make an installed file point anywhere. Names are escaped, so each entry is
// one line.
QString refusedArchiveEntry(const QString& listing) {
    // The first character of a verbose listing line is the entry's type: "-rw-r--r--" and
    // "drwxr-xr-x" pass, while a symbolic link starts with "l" and a hard link with "h", so their
    // lines are returned.
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith('-') && !line.startsWith('d'))
            return line.left(300);
    return {};
}

std::string installationOf(const std::string& executableDir) {
    // canonicalPath() resolves links and gives an empty string for a path that does not exist. For
    // an executable folder /opt/lumetra/bin the candidate is /opt/lumetra.
    const QString dir = QDir(QString::fromStdString(executableDir) + "/..").canonicalPath();
    return !dir.isEmpty() && isInstallation(dir) ? dir.toStdString() : std::string();
}

bool packageManaged(const std::string& executableDir) {
    // The added slash makes the prefixes match whole folder names: /usr/local becomes /usr/local/
    // and is excluded, and /usrdata does not count as /usr.
    const QString dir = QDir::cleanPath(QString::fromStdString(executableDir)) + '/';
    return dir.startsWith(QLatin1String("/usr/")) && !dir.startsWith(QLatin1String("/usr/local/"));
}

// Expects a path without a trailing slash, as installationOf() returns it; "/opt/lumetra/" would
// put the copy inside the installation.
std::string previousInstallPath(const std::string& installDir) {
    return installDir + kPreviousSuffix;
}

QCoro::Task<void> installArchive(QByteArray archive, std::string installDir, std::string version) {
    const QString target = QString::fromStdString(installDir);
    if (installDir.empty() || !isInstallation(target))
        throw UpdateError(
            UpdateFailure::CannotReplace,
            "this copy of Lumetra was not installed from an update archive and cannot replace itself");
    // For /opt/lumetra the staging folder is /opt/.lumetra.update- plus random characters.
    // QTemporaryDir deletes it when the coroutine ends, also by an exception, so the error paths
    // need no cleanup.
    const QFileInfo info(target);
    // Beside the installation, so the swap stays on one file system.
    QTemporaryDir staging(info.absolutePath() + "/." + info.fileName() + ".update-XXXXXX");
    if (!staging.isValid())
        throw UpdateError(UpdateFailure::InstallFailed,
                          "could not make room for the update beside the installation");
    const QString archivePath = staging.path() + "/update.tar.gz";
    const QString unpacked = staging.path() + "/app";
    {
        // The inner block closes the file before tar opens it. Comparing the written size catches
        // a full disk.
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush())
            throw UpdateError(UpdateFailure::InstallFailed, "could not store the update archive");
    }
    // The bytes are on disk now; releasing them keeps the archive out of memory while tar runs.
    archive.clear();
    if (!QDir().mkpath(unpacked))
        throw UpdateError(UpdateFailure::InstallFailed,
                          "could not make room for the update beside the installation");
    // Read by the same tar that unpacks it, so both see the same entries.
    const QStringList listArguments{QStringLiteral("-tvzf"), archivePath,
                                    QStringLiteral("--quoting-style=escape")};
    const QString listing = co_await runTar(listArguments);
    if (const QString refused = refusedArchiveEntry(listing); !refused.isEmpty())
        throw UpdateError(UpdateFailure::RefusedEntries,
                          "the update archive holds an entry that is not a file or folder: " +
                              refused.toStdString());
    // Without --no-same-owner, a tar run as root would give the files the owner recorded in the
    // archive.
    const QStringList unpackArguments{QStringLiteral("-xzf"), archivePath, QStringLiteral("-C"), unpacked,
                                      QStringLiteral("--no-same-owner")};
    (void)co_await runTar(unpackArguments);
    // This check and the version check come before the swap, so an archive that fails them leaves
    // the installation untouched.
    if (!isCompleteInstallation(unpacked))
        throw UpdateError(UpdateFailure::NotInstallation,
                          "the update archive does not hold a Lumetra installation");
    const std::string held = installedVersion(unpacked);
    if (held != version)
        throw UpdateError(UpdateFailure::WrongVersion, "the update archive signed as " + version +
                                                           " holds version " +
                                                           (held.empty() ? "none" : held));

    const QString old = QString::fromStdString(previousInstallPath(installDir));
    // The name has to be free for the rename at the end. The older copy is deleted only now, so a
    // rejected archive does not cost the user that copy.
    if (QFileInfo::exists(old) && !QDir(old).removeRecursively())
        throw UpdateError(UpdateFailure::InstallFailed, "could not remove an earlier previous version");
    exchange(unpacked, target);
    // The staging folder now holds the previous version; it moves out before the folder is removed.
    if (!QDir().rename(unpacked, old))
        throw UpdateError(UpdateFailure::InstallFailed,
                          "could not keep the previous version beside the installation");
    co_return;
}

// Uses the same exchange, so the version that failed ends up under the ".old" name. Without a kept
// copy it does nothing.
void restorePreviousInstall(const std::string& installDir) {
    const QString old = QString::fromStdString(previousInstallPath(installDir));
    if (QFileInfo(old).isDir())
        exchange(old, QString::fromStdString(installDir));
}

void reportStarted(const std::string& installDir) {
    if (installDir.empty())
        return;
    const QString old = QString::fromStdString(previousInstallPath(installDir));
    // Opening for writing is enough to create the empty marker. It goes into the kept copy, so
    // without one there is nothing to mark.
    if (QFileInfo(old).isDir())
        (void)QFile(old + "/" + kStartedMarker).open(QIODevice::WriteOnly);
}

std::optional<FailedUpdate> failedUpdate(const std::string& installDir) {
    if (installDir.empty())
        return std::nullopt;
    QFile file(QString::fromStdString(installDir) + "/" + kFailedUpdateRecord);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.read(1024)).split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines[0].trimmed().isEmpty())
        return std::nullopt;
    // "2.4.0" alone gives version 2.4.0, not yet reported; a second non-empty line, whatever it
    // says, sets reported.
    return FailedUpdate{lines[0].trimmed().toStdString(), lines.size() > 1};
}

// Call it only after failedUpdate() has found a record: appending creates a missing file, and
// "reported" would then be read as the version. The version line must already end in a line break,
// or the word would join it.
void markFailedUpdateReported(const std::string& installDir) {
    QFile file(QString::fromStdString(installDir) + "/" + kFailedUpdateRecord);
    if (file.open(QIODevice::Append))
        file.write("reported\n");
}

} // namespace lumetra::updates
