/*
 * Sorts a server address by where text sent to it would go, counts tasks running on local models,
 * and probes a model server in two steps: its model list, then one tiny task through the runner.
 * The registered commands wrap these pieces. Those that contact the server first reject an
 * unusable address and then fetch the stored key. Failures become translated command errors,
 * except in the check command, which returns a server or model failure inside its result.
 */
#include "core/ai/providers_local.hpp"

#include "core/ai/classify.hpp"
#include "core/ai/schema.hpp"
#include "core/ipc/registry.hpp"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <memory>

namespace lumetra::ai {

std::string addressPrivacyName(AddressPrivacy privacy) {
    switch (privacy) {
    case AddressPrivacy::ThisComputer:
        return "this_computer";
    case AddressPrivacy::Encrypted:
        return "encrypted";
    case AddressPrivacy::Unencrypted:
        return "unencrypted";
    case AddressPrivacy::Invalid:
        break;
    }
    // Invalid and any value outside the enum end up here.
    return "invalid";
}

// Works on the text alone and looks up no names: a host name that merely resolves to this machine
// is classed by its scheme. Plain HTTP to "localhost" gives ThisComputer, since being local
// outranks the scheme.
AddressPrivacy addressPrivacy(const std::string& baseUrl, const std::vector<std::string>& ownAddresses) {
    const QUrl url(QString::fromStdString(baseUrl), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty() || (scheme != "http" && scheme != "https"))
        return AddressPrivacy::Invalid;
    // The leading dot matters: "api.localhost" matches, "mylocalhost" does not.
    bool local = host == "localhost" || host.endsWith(".localhost");
    // Stays null when the host is a name rather than a literal IP address, so the comparisons
    // below are skipped.
    const QHostAddress address(host);
    if (!address.isNull()) {
        local = local || address.isLoopback();
        // Parsed addresses are compared, not strings, so two spellings of one IPv6 address still
        // match.
        for (const auto& own : ownAddresses)
            local = local || QHostAddress(QString::fromStdString(own)).isEqual(address);
    }
    if (local)
        return AddressPrivacy::ThisComputer;
    return scheme == "https" ? AddressPrivacy::Encrypted : AddressPrivacy::Unencrypted;
}

std::vector<std::string> thisComputersAddresses() {
    std::vector<std::string> out;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        out.push_back(address.toString().toStdString());
    return out;
}

LocalActivityTicker::LocalActivityTicker(std::function<void(std::optional<int>)> show, int intervalMs)
    : show_(std::move(show)), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(intervalMs);
    // Capturing this is sound because the ticker owns the timer and cannot be copied: the
    // connection ends with the object.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        // Measured from the start time instead of counting ticks, so late ticks cause no drift.
        // The cast truncates: 1999 ms shows as 1.
        const auto elapsed = std::chrono::steady_clock::now() - since_;
        show_(int(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
    });
}

// Defined here because the header only forward-declares QTimer, and unique_ptr needs the full type
// to delete it.
LocalActivityTicker::~LocalActivityTicker() = default;

// Only the changes 0 to 1 and 1 to 0 have an effect. For true, true, false, false the first call
// shows 0 and starts the timer, the middle two just count, and the last stops it. The seconds keep
// running from the first start even if that task ends before the others.
void LocalActivityTicker::update(bool running) {
    if (!running && running_ == 0)
        return; // an end without its start
    running_ += running ? 1 : -1;
    if (running && running_ == 1) {
        since_ = std::chrono::steady_clock::now();
        // The timer first fires after a full interval, so zero is shown at once.
        show_(0);
        timer_->start();
    } else if (!running && running_ == 0) {
        timer_->stop();
        show_(std::nullopt);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// A reply small enough for a slow model; answering it shows that the server constrains (or follows) the
// format.
TaskRequest testRequest(ModelHandle model, AbortSignalPtr signal) {
    TaskRequest request;
    request.model = std::move(model);
    request.mode = Mode::Check;
    request.systemPrompt = "You check that a connection works. Answer with ok set to true.";
    request.userPrompt = "Is the connection working?";
    request.schema = Schema::object({{"ok", Schema::boolean()}});
    request.abortSignal = std::move(signal);
    // Rules out transport retries only; the runner may still send its corrective attempt.
    request.maxRetries = 0;
    // A reply cut off here with finish reason "length" does not make the runner switch to JSON
    // mode.
    request.maxOutputTokens = 32;
    return request;
}

// A model list that did not come: a server that cannot be reached is named.
CallError listFailure(const ModelCallError& error, const std::string& baseUrl) {
    CallError failure = classifyCallFailure(error);
    if (error.cause() == ModelCallError::Cause::Connection)
        failure.local =
            LocalServerProblem{LocalServerProblem::Kind::Unreachable, serverAddress(baseUrl), {}, {}};
    return failure;
}

} // namespace

// Client and runner are references and must outlive the coroutine. An abort is not turned into a
// problem text but passes to the caller.
QCoro::Task<LocalServerCheck> checkLocalServer(ModelClient& client, TaskRunner& runner, ModelHandle model,
                                               AbortSignalPtr signal) {
    LocalServerCheck check;
    try {
        check.models = co_await client.listModels(model.baseUrl, model.credential, signal);
        check.reached = true;
    } catch (const ModelCallError& error) {
        check.problem = callErrorText(listFailure(error, model.baseUrl));
    }
    if (!check.reached)
        co_return check;

    const auto started = Clock::now();
    const TaskResult result = co_await runner.runStructuredTask(testRequest(model, signal));
    // Covers the whole runner call, including a refused schema request or a corrective attempt.
    check.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // Read after the task, because the task itself may have switched this model to JSON mode.
    check.jsonMode = runner.usesJsonMode(model);
    if (const auto* error = std::get_if<CallError>(&result)) {
        check.problem = callErrorText(*error);
        co_return check;
    }
    // Set before looking at validation: a reply of the wrong shape still shows that the model
    // answered.
    check.modelLoaded = true;
    if (const auto* invalid = std::get_if<ValidationError>(&result)) {
        check.problem = validationErrorText(invalid->kind);
        co_return check;
    }
    check.structuredOutput = true;
    co_return check;
}

void registerLocalServerCommands(ipc::CommandRegistry& registry, LocalServerCommandDeps deps) {
    using ipc::Args;
    using ipc::Json;
    // Shared by the handlers, which outlive this call. The client and runner inside are still
    // references, so they must live as long as the commands can run.
    auto d = std::make_shared<LocalServerCommandDeps>(std::move(deps));
    // A missing key and a failing key store both give an empty string here, while
    // localModel.getKey reports the failure.
    auto key = [d]() -> QCoro::Task<std::string> {
        std::optional<std::string> stored;
        try {
            stored = co_await d->readKey();
        } catch (...) {
            // Most servers need no key; one that does answers 401, which the check reports.
        }
        co_return stored.value_or(std::string());
    };

    registry.addSync("localModel.privacy", ipc::kMainOnly, [](const Args& a) -> Json {
        return addressPrivacyName(addressPrivacy(a.get<std::string>("baseUrl"), thisComputersAddresses()));
    });
    registry.add("localModel.models", ipc::kMainOnly, [d, key](const Args& a) -> QCoro::Task<Json> {
        // Arguments arrive by reference, so they are copied out before the first co_await.
        const std::string baseUrl = a.get<std::string>("baseUrl");
        // No own addresses are needed: Invalid is decided before they are consulted.
        if (addressPrivacy(baseUrl, {}) == AddressPrivacy::Invalid)
            throw ipc::CommandError(d->text({"localModel.errors.invalidAddress"}));
        AbortController timeout;
        // Started before the key is read, so a slow key store uses up part of these ten seconds.
        // The check command reads the key first and starts its timer afterwards.
        timeout.abortAfter(10000);
        try {
            const auto models = co_await d->client.listModels(baseUrl, co_await key(), timeout.signal());
            co_return Json(models);
        } catch (const ModelCallError& error) {
            throw ipc::CommandError(d->text(callErrorText(listFailure(error, baseUrl))));
        } catch (const AbortError&) {
            // The only abort signal here is the timer's, so running out of time is reported as an
            // unreachable server.
            throw ipc::CommandError(
                d->text({"localModel.errors.unreachable", {{"address", serverAddress(baseUrl)}}}));
        }
    });
    registry.add("localModel.check", ipc::kMainOnly, [d, key](const Args& a) -> QCoro::Task<Json> {
        ModelHandle model{a.get<std::string>("model"), a.get<std::string>("baseUrl"), {}, Transport::Local};
        if (addressPrivacy(model.baseUrl, {}) == AddressPrivacy::Invalid)
            throw ipc::CommandError(d->text({"localModel.errors.invalidAddress"}));
        model.credential = co_await key();
        AbortController timeout;
        timeout.abortAfter(d->timeoutMs());
        LocalServerCheck check;
        try {
            check = co_await checkLocalServer(d->client, d->runner, model, timeout.signal());
        } catch (const AbortError&) {
            check.problem = TextRef{"localModel.errors.timedOut"};
        }
        // A step that was not reached keeps its default, and problem is null when nothing stopped
        // the check.
        Json out = {{"reached", check.reached},
                    {"modelLoaded", check.modelLoaded},
                    {"structuredOutput", check.structuredOutput},
                    {"jsonMode", check.jsonMode},
                    {"durationMs", check.durationMs},
                    {"models", check.models},
                    {"problem", check.problem ? Json(d->text(*check.problem)) : Json()}};
        co_return out;
    });
    registry.add("localModel.getKey", ipc::kMainOnly, [d](const Args&) -> QCoro::Task<Json> {
        std::optional<std::string> stored;
        try {
            stored = co_await d->readKey();
        } catch (...) {
            throw ipc::CommandError(d->text(keyringUnavailableText()));
        }
        co_return Json(stored.value_or(std::string()));
    });
    registry.add("localModel.saveKey", ipc::kMainOnly, [d](const Args& a) -> QCoro::Task<Json> {
        const std::string value = a.get<std::string>("key");
        try {
            co_await d->saveKey(value);
        } catch (...) {
            throw ipc::CommandError(d->text(keyringUnavailableText()));
        }
        co_return Json();
    });
}

} // namespace lumetra::ai
