#pragma once
// Replaces the installed application directory with a verified update archive (a gzip'd tar of plain files
// and folders whose root holds the marker file, VERSION, the launcher bin/lumetra, the core bin/lumetra-core,
// its view host bin/lumetra-view and its clipboard keeper bin/lumetra-clipboard-keeper). The archive is
// unpacked beside the installation and swapped in with one rename; the previous version stays beside it as
// "<dir>.old" until the new one has started (handover.hpp).
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <array>
#include <optional>
#include <string>

namespace lumetra::updates {

// The file that marks a directory as an installation the updater may replace.
inline constexpr const char* kInstallMarker = ".lumetra-app";
inline constexpr const char* kInstalledExecutable = "bin/lumetra";
// The version the installation holds, one line.
inline constexpr const char* kInstalledVersionFile = "VERSION";
// The launcher runs the application from this one beside it.
inline constexpr const char* kInstalledCore = "bin/lumetra-core";
// The core starts its windows from this executable beside it: an installation without it shows none.
inline constexpr const char* kInstalledViewHost = "bin/lumetra-view";
// At exit the core hands the user's clipboard to this one: without it a copied correction is lost.
inline constexpr const char* kInstalledClipboardKeeper = "bin/lumetra-clipboard-keeper";
// What an update archive must hold besides the marker. An installation made before the keeper or the
// launcher shipped still counts as one, so that it can replace itself with a complete one.
inline constexpr std::array<const char*, 4> kArchiveExecutables{
    kInstalledExecutable, kInstalledCore, kInstalledViewHost, kInstalledClipboardKeeper};

// The installation holding the running executable (its folder's parent), or empty when this copy was not
// installed from an update archive (a build tree, a distribution package).
std::string installationOf(const std::string& executableDir);
// Whether the running executable's folder belongs to the package manager (under /usr, not /usr/local).
bool packageManaged(const std::string& executableDir);
std::string previousInstallPath(const std::string& installDir);

// The first entry of a verbose tar listing (tar -tv --quoting-style=escape) that is neither a plain file
// ("-") nor a folder ("d"), its line cut to 300 characters; empty when every entry is one of those.
QString refusedArchiveEntry(const QString& listing);

// Throws UpdateError; on failure the installed directory is as it was. The archive is refused before anything
// is unpacked when it holds links or device entries, and after unpacking unless its VERSION names version.
QCoro::Task<void> installArchive(QByteArray archive, std::string installDir, std::string version);
// Puts the previous version back after the new one could not be started.
void restorePreviousInstall(const std::string& installDir);
// Called by the new version once it runs: the watcher waiting for it then removes the previous copy.
void reportStarted(const std::string& installDir);

// The update that was installed into this installation and could not start (see handover.hpp).
struct FailedUpdate {
    std::string version;
    bool reported = false; // the user was told already
};
std::optional<FailedUpdate> failedUpdate(const std::string& installDir);
void markFailedUpdateReported(const std::string& installDir);

} // namespace lumetra::updates
