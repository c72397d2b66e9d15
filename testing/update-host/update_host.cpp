/*
 * Builds signed update archives and their manifests under a scratch directory and serves them over
 * loopback HTTP from a Python child process. The constructor makes the keys, starts the server and
 * learns its port, which baseUrl() and so each published address depends on. publish() stages an
 * installation, packs it with tar, signs it with minisign and passes the manifest to publishRaw(),
 * which writes it into the served www folder. The server and this object share only that folder
 * and HTTP, so requests() has to ask the server what was fetched.
 */
#include "testing/update-host/update_host.hpp"

#include "testing/child_process.hpp"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace lumetra::testing {

namespace {

// Throws when the file cannot be opened, so a missing signature or key never ends up as an empty
// string in a manifest.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

// Creates the missing parent folders first, because QFile does not, and replaces what the file
// held before. A short write throws.
void writeAll(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

std::string platformKey() {
    std::string arch = QSysInfo::currentCpuArchitecture().toStdString();
    // Qt reports 64-bit ARM as "arm64" while the manifest key says "aarch64", giving
    // "linux-aarch64". Other names pass unchanged, such as "linux-x86_64".
    return "linux-" + (arch == "arm64" ? std::string("aarch64") : arch);
}

} // namespace

std::string UpdateHost::trustedComment(const std::string& version, const std::string& file) {
    // The fields are separated by tabs: version 1.2.0 of lumetra.tar.gz ends in
    // "file:lumetra.tar.gz", a tab and "version:1.2.0".
    return "timestamp:" + std::to_string(QDateTime::currentSecsSinceEpoch()) + "\tfile:" + file +
           "\tversion:" + version;
}

std::string UpdateHost::runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    // Merging stderr into stdout puts the tool's error text into the exception below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // minisign asks for nothing with a key made by -W; a closed input makes sure it never waits.
    p.closeWriteChannel();
    // The wait also returns false when the program could not be started or runs past 30 seconds.
    // The exit code means something only after a normal exit, so a crash is checked for first.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + p.readAll().toStdString());
    return p.readAll().toStdString();
}

void UpdateHost::writeInstallation(const std::string& dir, const std::string& version,
                                   const std::string& without, Core core) {
    const QString d = QString::fromStdString(dir);
    writeAll(d + "/.lumetra-app", "");
    writeAll(d + "/VERSION", QByteArray::fromStdString(version));
    // The script finds its installation from its own path: run as /x/app/bin/lumetra-core it uses
    // /x/app, and marks /x/app.old only if that folder exists. The version is pasted between
    // single quotes, so it must not contain one.
    const std::string startingCore =
        "#!/bin/sh\n"
        "# Stands in for the core: marks its start as the real one does, then says which version started.\n"
        "dir=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
        "if [ -d \"$dir.old\" ]; then : > \"$dir.old/.lumetra-started\"; fi\n"
        "if [ \"$1\" = --data-dir ]; then printf '%s\\n' '" +
        version + "' >> \"$2/started-version\"; fi\n";
    // The core last: it may be a link to the view host.
    const std::pair<const char*, std::string> scripts[] = {
        {"bin/lumetra-view", "#!/bin/sh\nexit 0\n"},
        {"bin/lumetra-clipboard-keeper", "#!/bin/sh\nexit 0\n"},
        {"bin/lumetra-core",
         core == Core::Fails ? "#!/bin/sh\nexit 1\n"
         : core == Core::Hangs
             ? "#!/bin/sh\nif [ \"$1\" = --data-dir ]; then echo $$ > \"$2/hung-pid\"; fi\nexec sleep 60\n"
             : startingCore},
    };
    QDir().mkpath(d + "/bin");
    // QFile::copy neither creates folders nor overwrites, so bin is made first and a second call
    // on the same directory throws unless the launcher was removed or left out.
    if (without != "bin/lumetra" && !QFile::copy(QStringLiteral(LUMETRA_LAUNCHER), d + "/bin/lumetra"))
        throw std::runtime_error("cannot copy the launcher into " + dir);
    for (const auto& [name, script] : scripts) {
        if (name == without)
            continue;
        const QString exe = d + "/" + name;
        if (core == Core::Symlinked && name == std::string("bin/lumetra-core")) {
            // The link is created in place of the script; writing a script through it would aim at
            // /bin/true itself.
            if (!QFile::link("/bin/true", exe))
                throw std::runtime_error("cannot link " + exe.toStdString());
            continue;
        }
        if (core == Core::HardLinked && name == std::string("bin/lumetra-core")) {
            // The view script must already be on disk here, which the array's order ensures.
            // Leaving out bin/lumetra-view together with HardLinked therefore throws.
            if (::link(QFile::encodeName(d + "/bin/lumetra-view").constData(),
                       QFile::encodeName(exe).constData()) != 0)
                throw std::runtime_error("cannot link " + exe.toStdString());
            continue;
        }
        writeAll(exe, QByteArray::fromStdString(script));
        // writeAll() creates files without the execute bit, and the launched scripts need it. A
        // hard-linked core shares the bits set on the view script.
        QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    // Some weight that does not compress, so a download reports progress in several steps.
    QByteArray filler(400000, Qt::Uninitialized);
    // The range is filled as 400000 / 4 = 100000 values of 32 bits. Keep the size a multiple of 4,
    // or the last bytes stay uninitialized.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
    writeAll(d + "/share/data.bin", filler);
}

UpdateHost::UpdateHost() {
    if (!root_.isValid())
        throw std::runtime_error("no scratch directory for the update host");
    // The keys lie beside www, not inside it, so the folder given to the server as its root does
    // not contain them.
    const QString keys = root_.path() + "/keys";
    QDir().mkpath(keys);
    publicKeyFile_ = (keys + "/update.pub").toStdString();
    secretKey_ = (keys + "/update.key").toStdString();
    otherSecretKey_ = (keys + "/other.key").toStdString();
    runTool("minisign", {"-G", "-W", "-p", QString::fromStdString(publicKeyFile_), "-s",
                         QString::fromStdString(secretKey_)});
    // Only the secret half of this pair is remembered. A signature made with it does not match the
    // key that publicKey() answers.
    runTool("minisign",
            {"-G", "-W", "-p", keys + "/other.pub", "-s", QString::fromStdString(otherSecretKey_)});

    QDir().mkpath(root_.path() + "/www");
    process_.setProgram("python3");
    process_.setArguments(
        {QStringLiteral(LUMETRA_UPDATE_HOST_SCRIPT), "--root", root_.path() + "/www", "--port", "0"});
    // The server's stderr goes straight to the test's output, while its stdout stays readable here
    // for the port line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithParent(process_);
    process_.start();
    if (!process_.waitForStarted(5000))
        throw std::runtime_error("update host did not start");
    // Port 0 lets the system choose, so the number comes from the server's output: "PORT 43125"
    // gives 43125 and other lines are skipped. Lines already buffered are read before waiting
    // again, and a server that exits early or stays silent for 5 seconds ends in the exception.
    while (port_ == 0) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(5000))
            throw std::runtime_error("update host printed no port");
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT "))
            port_ = line.mid(5).toInt();
    }
}

UpdateHost::~UpdateHost() {
    // Only the process this object started is stopped.
    process_.kill();
    // Waiting lets the server go before root_ removes the directory it serves.
    process_.waitForFinished(3000);
}

std::string UpdateHost::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string UpdateHost::publicKey() const {
    return readAll(QString::fromStdString(publicKeyFile_)).toBase64().toStdString();
}

std::string UpdateHost::publish(const std::string& name, const Release& release) {
    const QString www = root_.path() + "/www";
    const QString stage = root_.path() + "/stage/" + QString::fromStdString(name);
    // Files left by an earlier publish under the same name would make the launcher copy and the
    // links fail.
    QDir(stage).removeRecursively();
    // Only the VERSION file and the starting core's script take archiveVersion. The manifest and
    // the default trusted comment keep release.version, so the two can be made to disagree.
    writeInstallation(stage.toStdString(),
                      release.archiveVersion.empty() ? release.version : release.archiveVersion,
                      release.without, release.core);
    const QString archive = www + "/" + QString::fromStdString(name) + "/lumetra.tar.gz";
    QDir().mkpath(QFileInfo(archive).absolutePath());
    // Packing "." from inside the stage puts bin and VERSION at the archive's root, with no
    // enclosing folder.
    runTool("tar", {"-czf", archive, "-C", stage, "."});

    const QString sig = archive + ".minisig";
    QStringList sign{
        "-S",
        "-s",
        QString::fromStdString(release.signing == Signing::OtherKey ? otherSecretKey_ : secretKey_),
        "-m",
        archive,
        "-x",
        sig,
        "-t",
        QString::fromStdString(release.trustedComment.empty()
                                   ? trustedComment(release.version, "lumetra.tar.gz")
                                   : release.trustedComment)};
    if (release.signing == Signing::Legacy)
        sign << "-l";
    runTool("minisign", sign);
    // This must follow signing, so that the signature belongs to the unchanged bytes. Flipping the
    // lowest bit of the middle byte keeps the archive's size the same.
    if (release.signing == Signing::Tampered) {
        QByteArray bytes = readAll(archive);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        writeAll(archive, bytes);
    }
    const std::string path = "/" + name + "/lumetra.tar.gz";
    // The manifest names a single platform. For name "v2" the address ends in /v2/lumetra.tar.gz,
    // or in /_truncated/v2/lumetra.tar.gz when the download is to break off.
    nlohmann::json manifest = {{"version", release.version},
                               {"notes", release.notes},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms",
                                {{release.platformKey.empty() ? platformKey() : release.platformKey,
                                  {{"url", baseUrl() + (release.truncated ? "/_truncated" + path : path)},
                                   {"signature", readAll(sig).toBase64().toStdString()}}}}}};
    return publishRaw(name, manifest.dump(2));
}

// The text is written unchecked, so a test can publish malformed JSON. It replaces the manifest of
// that name and leaves an archive there alone. The name becomes both a folder and an unescaped URL
// segment.
std::string UpdateHost::publishRaw(const std::string& name, const std::string& manifestText) {
    writeAll(root_.path() + "/www/" + QString::fromStdString(name) + "/latest.json",
             QByteArray::fromStdString(manifestText));
    return baseUrl() + "/" + name + "/latest.json";
}

std::vector<std::string> UpdateHost::requests() {
    QNetworkAccessManager manager;
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QString::fromStdString(baseUrl() + "/_control/requests"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait when the server does not answer; the unfinished reply then fails the check
    // below.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // With exceptions off, bad or empty input yields a discarded value, which is not an object, so
    // network errors, timeouts and malformed answers all reach the same throw.
    const auto body = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    if (!body.is_object() || !body.contains("requests"))
        throw std::runtime_error("update host control call failed");
    return body["requests"].get<std::vector<std::string>>();
}

} // namespace lumetra::testing
