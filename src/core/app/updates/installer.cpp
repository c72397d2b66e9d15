#include "core/app/updates/installer.hpp"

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
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw UpdateError(std::string("could not replace the installation: ") + std::strerror(errno));
    const QByteArray parked = pb + ".swap";
    if (std::rename(pb.constData(), parked.constData()) != 0)
        throw UpdateError(std::string("could not replace the installation: ") + std::strerror(errno));
    if (std::rename(pa.constData(), pb.constData()) != 0) {
        const int failure = errno;
        std::rename(parked.constData(), pb.constData());
        throw UpdateError(std::string("could not replace the installation: ") + std::strerror(failure));
    }
    if (std::rename(parked.constData(), pa.constData()) != 0)
        throw UpdateError(std::string("could not keep the previous installation: ") + std::strerror(errno));
}

} // namespace

std::string installationOf(const std::string& executableDir) {
    const QString dir = QDir(QString::fromStdString(executableDir) + "/..").canonicalPath();
    return !dir.isEmpty() && isInstallation(dir) ? dir.toStdString() : std::string();
}

bool packageManaged(const std::string& executableDir) {
    const QString dir = QDir::cleanPath(QString::fromStdString(executableDir)) + '/';
    return dir.startsWith(QLatin1String("/usr/")) && !dir.startsWith(QLatin1String("/usr/local/"));
}

std::string previousInstallPath(const std::string& installDir) {
    return installDir + ".old";
}

QCoro::Task<void> installArchive(QByteArray archive, std::string installDir) {
    const QString target = QString::fromStdString(installDir);
    if (installDir.empty() || !isInstallation(target))
        throw UpdateError(
            "this copy of Lumetra was not installed from an update archive and cannot replace itself");
    const QFileInfo info(target);
    // Beside the installation, so the swap stays on one file system.
    QTemporaryDir staging(info.absolutePath() + "/." + info.fileName() + ".update-XXXXXX");
    if (!staging.isValid())
        throw UpdateError("could not make room for the update beside the installation");
    const QString archivePath = staging.path() + "/update.tar.gz";
    const QString unpacked = staging.path() + "/app";
    {
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush())
            throw UpdateError("could not store the update archive");
    }
    archive.clear();
    if (!QDir().mkpath(unpacked))
        throw UpdateError("could not make room for the update beside the installation");
    QProcess tar;
    tar.setProgram("tar");
    tar.setArguments({"-xzf", archivePath, "-C", unpacked, "--no-same-owner"});
    tar.setProcessChannelMode(QProcess::MergedChannels);
    tar.start();
    co_await qCoro(tar).waitForFinished(300000);
    if (tar.state() != QProcess::NotRunning) {
        tar.kill();
        tar.waitForFinished(3000);
        throw UpdateError("unpacking the update took too long");
    }
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        throw UpdateError("the update archive could not be unpacked: " +
                          QString::fromLocal8Bit(tar.readAll()).trimmed().left(300).toStdString());
    if (!isCompleteInstallation(unpacked))
        throw UpdateError("the update archive does not hold a Lumetra installation");

    const QString old = QString::fromStdString(previousInstallPath(installDir));
    if (QFileInfo::exists(old) && !QDir(old).removeRecursively())
        throw UpdateError("could not remove an earlier previous version");
    exchange(unpacked, target);
    // The staging folder now holds the previous version; it moves out before the folder is removed.
    if (!QDir().rename(unpacked, old))
        throw UpdateError("could not keep the previous version beside the installation");
    co_return;
}

void restorePreviousInstall(const std::string& installDir) {
    const QString old = QString::fromStdString(previousInstallPath(installDir));
    if (QFileInfo(old).isDir())
        exchange(old, QString::fromStdString(installDir));
}

void removePreviousInstall(const std::string& installDir) {
    if (installDir.empty())
        return;
    const QString old = QString::fromStdString(previousInstallPath(installDir));
    if (QFileInfo(old).isDir())
        QDir(old).removeRecursively();
}

} // namespace lumetra::updates
