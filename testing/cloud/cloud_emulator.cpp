/*
 * Runs the emulator script as a child process and talks to it over loopback HTTP. The constructor
 * returns only once the child has printed its port, since every URL is built from that number. The
 * control methods all go through call(), which posts or gets JSON, waits for the answer and throws
 * unless it is a 200.
 */
#include "testing/cloud/cloud_emulator.hpp"

#include "testing/child_process.hpp"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <stdexcept>

namespace lumetra::testing {

CloudEmulator::CloudEmulator() {
    // Debian's interpreter: the PostgreSQL driver is its package.
    process_.setProgram("/usr/bin/python3");
    process_.setArguments({QStringLiteral(LUMETRA_CLOUD_EMULATOR_SCRIPT), "--port", "0"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Must come before start(): the modifier runs in the child, between fork and exec.
    endWithParent(process_);
    process_.start();
    if (!process_.waitForStarted(5000))
        throw std::runtime_error("cloud emulator did not start");
    while (port_ == 0) {
        // Lines already buffered raise no new readyRead, so they are looked for before waiting.
        // The minute applies to each wait, not to the whole start.
        if (!process_.canReadLine() && !process_.waitForReadyRead(60000))
            throw std::runtime_error("cloud emulator printed no port");
        const QByteArray line = process_.readLine().trimmed();
        // Other output is skipped; "PORT 40123" gives 40123 from its sixth character on.
        if (line.startsWith("PORT "))
            port_ = line.mid(5).toInt();
    }
}

CloudEmulator::~CloudEmulator() {
    // Closing its input ends the emulator, which stops its database first.
    process_.closeWriteChannel();
    // A child still running after ten seconds is killed, so teardown cannot hang on it.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

std::string CloudEmulator::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json CloudEmulator::call(const char* method, const std::string& path, const nlohmann::json& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(baseUrl() + path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = std::string(method) == "GET"
                               ? manager.get(request)
                               : manager.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 15 seconds; the reply is then unfinished and the call throws below.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const bool finished = reply->isFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    if (!finished || status != 200)
        throw std::runtime_error("cloud emulator control call failed: " + path + " " + data.toStdString());
    return nlohmann::json::parse(data.toStdString());
}

void CloudEmulator::reset() {
    call("POST", "/_control/reset", nlohmann::json::object());
}
nlohmann::json CloudEmulator::mails() {
    return call("GET", "/_control/mails", nullptr)["mails"];
}
void CloudEmulator::config(const nlohmann::json& values) {
    call("POST", "/_control/config", values);
}
void CloudEmulator::fault(const nlohmann::json& fault) {
    // The route takes a list, so the single fault is wrapped in one.
    call("POST", "/_control/faults", {{"faults", nlohmann::json::array({fault})}});
}
nlohmann::json CloudEmulator::session(const std::string& email) {
    return call("POST", "/_control/session", {{"email", email}});
}
nlohmann::json CloudEmulator::sql(const std::string& statement, const nlohmann::json& params) {
    return call("POST", "/_control/sql", {{"sql", statement}, {"params", params}})["rows"];
}
nlohmann::json CloudEmulator::requests() {
    return call("GET", "/_control/requests", nullptr)["requests"];
}

// Started on the first call and ended at program exit. If the start throws, the next call tries
// again.
CloudEmulator& sharedCloud() {
    static std::unique_ptr<CloudEmulator> cloud = std::make_unique<CloudEmulator>();
    return *cloud;
}

} // namespace lumetra::testing
