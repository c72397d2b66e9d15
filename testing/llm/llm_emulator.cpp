/*
 * Starts the emulator script as a child process, learns its port from its output and steers it
 * through HTTP control routes. Tests set the replies with script() or rules() and read back what
 * arrived with requests(). Control calls share call(), which blocks on a local event loop and
 * throws on failure, while reply() and failure() only build JSON values and contact nobody.
 */
#include "testing/llm/llm_emulator.hpp"

#include "testing/child_process.hpp"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

namespace lumetra::testing {

LlmEmulator::LlmEmulator() {
    process_.setProgram("python3");
    process_.setArguments({QStringLiteral(LUMETRA_LLM_EMULATOR_SCRIPT), "--port", "0"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Set before start(), because it takes effect inside the child as it is launched.
    endWithParent(process_);
    process_.start();
    if (!process_.waitForStarted(5000))
        throw std::runtime_error("llm emulator did not start");
    // Reads line by line until a port other than 0 turns up; each wait for more output may take
    // five seconds. "PORT 5123" sets 5123, and other lines are passed over.
    while (port_ == 0) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(5000))
            throw std::runtime_error("llm emulator printed no port");
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT "))
            port_ = line.mid(5).toInt();
    }
}

LlmEmulator::~LlmEmulator() {
    // Only the process this object started is stopped.
    process_.kill();
    process_.waitForFinished(3000);
}

std::string LlmEmulator::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json LlmEmulator::call(const char* method, const std::string& path, const nlohmann::json& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(baseUrl() + path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nullptr;
    // The body is used only when posting; for GET it is ignored.
    if (std::string(method) == "GET")
        reply = manager.get(request);
    else
        reply = manager.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // The loop ends when the reply finishes or after ten seconds, whichever comes first.
    if (!reply->isFinished())
        loop.exec();
    // Qt also reports HTTP statuses of 400 and above as errors, so a refused control call throws
    // just as a timeout or a broken connection does.
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    if (!ok)
        throw std::runtime_error("llm emulator control call failed: " + path);
    return nlohmann::json::parse(data.toStdString());
}

void LlmEmulator::reset() {
    call("POST", "/_control/reset", nlohmann::json::object());
}
void LlmEmulator::script(const nlohmann::json& steps) {
    // A braced list of one step arrives here as the step itself.
    const nlohmann::json list = steps.is_array() ? steps : nlohmann::json::array({steps});
    call("POST", "/_control/script", {{"replies", list}});
}
void LlmEmulator::rules(const nlohmann::json& rules) {
    call("POST", "/_control/rules", {{"rules", rules}});
}
void LlmEmulator::config(const nlohmann::json& values) {
    call("POST", "/_control/config", values);
}
nlohmann::json LlmEmulator::requests() {
    return call("GET", "/_control/requests", nullptr)["requests"];
}

// Filters the recorded requests by route, keeping their order; entries with another route are left
// out. Each call fetches the list again.
nlohmann::json LlmEmulator::chatRequests() {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : requests())
        if (entry["route"] == "openrouter" || entry["route"] == "proxy" || entry["route"] == "local")
            out.push_back(entry);
    return out;
}

// For example, reply("hi", 3, 5) gives {"content": "hi", "usage": {"prompt": 3, "completion": 5}}.
nlohmann::json LlmEmulator::reply(const nlohmann::json& content, int promptTokens, int completionTokens) {
    return {{"content", content}, {"usage", {{"prompt", promptTokens}, {"completion", completionTokens}}}};
}

// The counterpart without content or usage: a status and headers only.
nlohmann::json LlmEmulator::failure(int status, const nlohmann::json& headers) {
    return {{"status", status}, {"headers", headers}};
}

} // namespace lumetra::testing
