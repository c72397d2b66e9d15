#pragma once
// Starts the cloud backend emulator (testing/cloud/emulator.py, over its own PostgreSQL) on a free
// loopback port and drives its control routes. Control calls block on a local event loop: call them
// from test bodies, not from inside a coroutine.
#include <QProcess>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::testing {

class CloudEmulator {
public:
    CloudEmulator();
    ~CloudEmulator();
    CloudEmulator(const CloudEmulator&) = delete;
    CloudEmulator& operator=(const CloudEmulator&) = delete;

    std::string baseUrl() const; // the project URL: http://127.0.0.1:<port>
    int port() const { return port_; }
    std::string publishableKey() const { return "sb_publishable_test_key_for_the_loopback_emulator"; }

    void reset();
    nlohmann::json mails();
    void config(const nlohmann::json& values);
    void fault(const nlohmann::json& fault);
    // A session for the address (the user is created when new), as a sign-in would return it.
    nlohmann::json session(const std::string& email);
    // Runs SQL as the database's superuser; answers the rows.
    nlohmann::json sql(const std::string& statement, const nlohmann::json& params = nlohmann::json::array());
    nlohmann::json requests();

private:
    nlohmann::json call(const char* method, const std::string& path, const nlohmann::json& body);

    QProcess process_;
    int port_ = 0;
};

// One emulator for every test of a binary (its database takes a second to start).
CloudEmulator& sharedCloud();

} // namespace lumetra::testing
