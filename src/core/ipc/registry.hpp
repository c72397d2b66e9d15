#pragma once
// The command surface the pages call: commands by name, arguments decoded by key and type before the
// handler runs, per-window permissions, and one result envelope. Nothing thrown escapes to a page.
#include "core/base/result.hpp"
#include "core/platform/platform.hpp"

#include <QCoroTask>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::ipc {

using Json = nlohmann::json;
using platform::WindowLabel;

// A failure whose text reaches the page as it stands.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// The value of an expected-failure result, or its error text as the command's failure.
template <class T> T orThrow(Result<T> result) {
    if (!result)
        throw CommandError(result.error());
    return std::move(result.value());
}
inline void orThrow(Result<void> result) {
    if (!result)
        throw CommandError(result.error());
}

std::string argumentErrorText(const std::string& command, const std::string& key,
                              const std::string& expected);
std::string missingCommandText(const std::string& command);
std::string forbiddenCommandText(const std::string& command, WindowLabel caller);

// Decoding of one argument value; nullopt means "wrong type". Specialise for argument structs.
template <class T> struct ArgDecoder;

template <> struct ArgDecoder<std::string> {
    static constexpr const char* expected = "a string";
    static std::optional<std::string> decode(const Json& v) {
        return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
    }
};
template <> struct ArgDecoder<int64_t> {
    static constexpr const char* expected = "an integer";
    static std::optional<int64_t> decode(const Json& v) {
        if (v.is_number_integer())
            return v.get<int64_t>();
        if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX))
            return int64_t(v.get<uint64_t>());
        return std::nullopt;
    }
};
template <> struct ArgDecoder<uint64_t> {
    static constexpr const char* expected = "a non-negative integer";
    static std::optional<uint64_t> decode(const Json& v) {
        if (v.is_number_unsigned())
            return v.get<uint64_t>();
        if (v.is_number_integer() && v.get<int64_t>() >= 0)
            return uint64_t(v.get<int64_t>());
        return std::nullopt;
    }
};
template <> struct ArgDecoder<bool> {
    static constexpr const char* expected = "a boolean";
    static std::optional<bool> decode(const Json& v) {
        return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
    }
};
template <> struct ArgDecoder<double> {
    static constexpr const char* expected = "a number";
    static std::optional<double> decode(const Json& v) {
        return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
    }
};
template <> struct ArgDecoder<Json> {
    static constexpr const char* expected = "a value";
    static std::optional<Json> decode(const Json& v) { return v; }
};
template <class T> struct ArgDecoder<std::vector<T>> {
    static constexpr const char* expected = "an array";
    static std::optional<std::vector<T>> decode(const Json& v) {
        if (!v.is_array())
            return std::nullopt;
        std::vector<T> out;
        for (const auto& item : v) {
            auto decoded = ArgDecoder<T>::decode(item);
            if (!decoded)
                return std::nullopt;
            out.push_back(std::move(*decoded));
        }
        return out;
    }
};

// The named arguments of one call.
class Args {
public:
    Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

    // Required: missing, null or mistyped fails with the standard argument error.
    template <class T> T get(const std::string& key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            throw CommandError(argumentErrorText(command_, key, ArgDecoder<T>::expected));
        auto value = ArgDecoder<T>::decode(*it);
        if (!value)
            throw CommandError(argumentErrorText(command_, key, ArgDecoder<T>::expected));
        return std::move(*value);
    }
    // Required key whose value may be null.
    template <class T> std::optional<T> getNullable(const std::string& key) const {
        auto it = object_.find(key);
        if (it == object_.end())
            throw CommandError(argumentErrorText(command_, key, ArgDecoder<T>::expected));
        if (it->is_null())
            return std::nullopt;
        return get<T>(key);
    }
    // Optional key: missing or null gives nullopt.
    template <class T> std::optional<T> getOptional(const std::string& key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return std::nullopt;
        return get<T>(key);
    }
    const std::string& command() const { return command_; }
    const Json& raw() const { return object_; }

private:
    std::string command_;
    Json object_;
};

using Handler = std::function<QCoro::Task<Json>(const Args&)>;
using SyncHandler = std::function<Json(const Args&)>;
using WindowSet = std::set<WindowLabel>;

inline const WindowSet kMainOnly{WindowLabel::Main};
inline const WindowSet kAllWindows{WindowLabel::Main, WindowLabel::Logs, WindowLabel::Popup};

class CommandRegistry {
public:
    void add(const std::string& name, WindowSet allowed, Handler handler);
    void addSync(const std::string& name, WindowSet allowed, SyncHandler handler);
    bool has(const std::string& name) const { return commands_.count(name) > 0; }
    std::vector<std::string> names() const;

    // The JSON envelope the page unwraps: {"ok":true,"value":…} or {"ok":false,"error":"…"}. Takes its
    // texts by value: callers pass temporaries that are gone once the command first suspends.
    QCoro::Task<Json> invoke(WindowLabel caller, std::string name, std::string argsJson);

private:
    struct Command {
        WindowSet allowed;
        Handler handler;
    };
    std::map<std::string, Command> commands_;
};

Json okEnvelope(Json value);
Json errorEnvelope(const std::string& text);

} // namespace lumetra::ipc
