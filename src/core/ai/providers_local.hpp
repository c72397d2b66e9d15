#pragma once
// The "model on this computer" provider's own pieces: where the configured server is (so Settings can say
// whether the text leaves the machine), and the check behind the Test button.
#include "core/ai/model_client.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/base/abort.hpp"

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace lumetra::ipc {
class CommandRegistry;
}

namespace lumetra::ai {

// this_computer: a loopback name or address, or one of this machine's own addresses; encrypted: another
// host over HTTPS; unencrypted: another host over plain HTTP; invalid: not an http(s) address with a host.
enum class AddressPrivacy { ThisComputer, Encrypted, Unencrypted, Invalid };
std::string addressPrivacyName(AddressPrivacy privacy); // this_computer, encrypted, unencrypted, invalid

AddressPrivacy addressPrivacy(const std::string& baseUrl, const std::vector<std::string>& ownAddresses);
// The addresses of this machine's network interfaces, as text.
std::vector<std::string> thisComputersAddresses();

// What the Test button found out, step by step; a step not reached stays false.
struct LocalServerCheck {
    bool reached = false;          // the server answered its model list
    bool modelLoaded = false;      // the chosen model answered a request
    bool structuredOutput = false; // its reply matched the schema asked for
    bool jsonMode = false;         // …asked in JSON mode, because the server refused or ignored the schema
    std::int64_t durationMs = 0;   // of the test request
    std::vector<std::string> models;
    std::optional<TextRef> problem; // what stopped the check
};

// One model-list request and one small structured task, both to the configured server only.
QCoro::Task<LocalServerCheck> checkLocalServer(ModelClient& client, TaskRunner& runner, ModelHandle model,
                                               AbortSignalPtr signal);

// Counts the tasks running on a model server on this computer and, while any runs, tells every interval how
// many seconds the first of them has been working; none once all have ended.
class LocalActivityTicker {
public:
    explicit LocalActivityTicker(std::function<void(std::optional<int> seconds)> show, int intervalMs = 1000);
    ~LocalActivityTicker();
    LocalActivityTicker(const LocalActivityTicker&) = delete;
    LocalActivityTicker& operator=(const LocalActivityTicker&) = delete;

    void update(bool running);

private:
    std::function<void(std::optional<int>)> show_;
    std::unique_ptr<QTimer> timer_;
    int running_ = 0;
    std::chrono::steady_clock::time_point since_;
};

struct LocalServerCommandDeps {
    ModelClient& client;
    TaskRunner& runner;
    std::function<QCoro::Task<std::optional<std::string>>()> readKey; // throws when the key store fails
    std::function<QCoro::Task<void>(std::string)> saveKey;            // throws when the key store fails
    std::function<int()> timeoutMs;                                   // the local provider's time-out
    TextResolver text;
};

// localModel.models, localModel.check, localModel.privacy, localModel.getKey, localModel.saveKey (main
// window only).
void registerLocalServerCommands(ipc::CommandRegistry& registry, LocalServerCommandDeps deps);

} // namespace lumetra::ai
