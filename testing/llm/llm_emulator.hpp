#pragma once
// Starts the model-service emulator (testing/llm/emulator.py) on a free loopback port and scripts it.
// Control calls block on a local event loop, so call them from test bodies, not from inside a coroutine.
#include <QProcess>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::testing {

class LlmEmulator {
public:
    // Starts the process and waits for its port; throws std::runtime_error when it does not come up.
    LlmEmulator();
    ~LlmEmulator();
    LlmEmulator(const LlmEmulator&) = delete;
    LlmEmulator& operator=(const LlmEmulator&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // http://127.0.0.1:<port>
    std::string openRouterBaseUrl() const { return baseUrl() + "/api/v1"; }
    std::string proxyBaseUrl() const { return baseUrl() + "/v1"; }
    // After config({"dialect": "local"}) the /v1 routes are a model server's on the user's computer.
    std::string localBaseUrl() const { return baseUrl() + "/v1"; }

    void reset();
    // Appends answers (a list of steps, or one step) to the queue the chat routes consume in order
    // (see emulator.py for the step format).
    void script(const nlohmann::json& steps);
    void rules(const nlohmann::json& rules);
    void config(const nlohmann::json& values);
    // Every request received on a service route, oldest first.
    nlohmann::json requests();
    // Only the chat-completion requests, with their parsed bodies.
    nlohmann::json chatRequests();

    // Convenience builders of answer steps.
    static nlohmann::json reply(const nlohmann::json& content, int promptTokens = 10,
                                int completionTokens = 5);
    static nlohmann::json failure(int status, const nlohmann::json& headers = nlohmann::json::object());

private:
    nlohmann::json call(const char* method, const std::string& path, const nlohmann::json& body);

    QProcess process_;
    int port_ = 0;
};

} // namespace lumetra::testing
