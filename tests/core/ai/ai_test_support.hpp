/*
 * Stands in for what surrounds the AI code: the model service, the log, the key store and the
 * signed-in account. Tests set the public members of the fakes directly and read the counters
 * afterwards. The emulator is shared, so its settings outlast a test unless they are reset, while
 * a log or fake lives as long as the test object that holds it.
 */
#pragma once
// Shared pieces of the AI tests: one emulator for the whole binary, captured log lines, fakes.
#include "core/ai/diagnostics.hpp"
#include "core/ai/log.hpp"
#include "core/ai/providers.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::ai::test {

// The emulator, started once for the binary and stopped before the event loop ends.
lumetra::testing::LlmEmulator& emulator();

struct LogEntry {
    LogLevel level;
    std::string channel;
    std::string message;
};

class CapturedLog {
public:
    // The sink keeps a pointer to this object, so the log has to outlive whatever it was handed to
    // and must not be moved meanwhile.
    LogSink sink() {
        return [this](LogLevel level, const std::string& channel, const std::string& message) {
            entries.push_back({level, channel, message});
        };
    }
    // The parsed diagnostic records, in order.
    std::vector<nlohmann::json> records() const {
        // A line counts as a record when it starts with the magic word and a space; the rest must
        // be JSON. Other lines are skipped, but a broken record throws and so fails the test.
        std::vector<nlohmann::json> out;
        const std::string magic = std::string(kDiagnosticMagic) + " ";
        for (const auto& entry : entries)
            if (entry.message.rfind(magic, 0) == 0)
                out.push_back(nlohmann::json::parse(entry.message.substr(magic.size())));
        return out;
    }
    // Level and channel must match exactly, the message just at its start, so changing details at
    // its end do not matter.
    bool has(LogLevel level, const std::string& channel, const std::string& prefix) const {
        for (const auto& entry : entries)
            if (entry.level == level && entry.channel == channel && entry.message.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const auto& entry : entries)
            out += entry.message + "\n";
        return out;
    }
    std::vector<LogEntry> entries;
};

class FakeKeyStore : public ApiKeyStore {
public:
    std::optional<std::string> key;
    std::optional<std::string> failure;
    int reads = 0;
    QCoro::Task<std::optional<std::string>> getApiKey() override {
        // Counted before the possible throw, so failed reads are included.
        ++reads;
        if (failure)
            throw std::runtime_error(*failure);
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the member.
        auto value = key;
        co_return value;
    }
};

class FakeSession : public AccountSession {
public:
    bool isSignedIn = false;
    std::optional<std::string> user;
    std::optional<std::string> token;
    bool failQuery = false;
    std::function<void()> duringTokenQuery; // e.g. switch the account
    int tokenQueries = 0;

    void signIn(std::string id, std::string accessToken) {
        isSignedIn = true;
        user = std::move(id);
        token = std::move(accessToken);
    }
    void signOut() {
        isSignedIn = false;
        user.reset();
        token.reset();
    }
    bool signedIn() const override { return isSignedIn; }
    std::optional<std::string> userId() const override { return user; }
    QCoro::Task<std::optional<std::string>> accessToken() override {
        ++tokenQueries;
        if (failQuery)
            throw std::runtime_error("session store unreadable");
        auto value = token;
        // The hook runs after the token was copied. A test can switch the account here, and the
        // caller then holds the old token while userId() already gives the new user.
        if (duringTokenQuery)
            duringTokenQuery();
        co_return value;
    }
};

} // namespace lumetra::ai::test
