#include "shell/platform/wayland/sway_key_binding.hpp"

#include "core/base/log.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace lumetra::shell::wayland_backend {

namespace {

const Logger kLog("hotkeys");

// The i3/sway IPC frame: magic, payload length and message type (both in the host's byte order), payload.
constexpr char kMagic[] = "i3-ipc";
constexpr int kMagicSize = 6;
constexpr int kHeaderSize = kMagicSize + 8;
constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
constexpr quint32 kGetBindingState = 12;
constexpr quint32 kBindingEvent = 0x80000005;
constexpr int kConnectMs = 1000;

} // namespace

SwayKeyBinding::SwayKeyBinding(QString socketPath) : socketPath_(std::move(socketPath)) {
    connect(&socket_, &QLocalSocket::readyRead, this, &SwayKeyBinding::onReadyRead);
}

SwayKeyBinding::~SwayKeyBinding() {
    // A key still held is given back to the applications even when the app ends while waiting.
    for (const auto& [keys, key] : bound_)
        if (key.active)
            send(kRunCommand, QByteArray::fromStdString("unbindsym " + keys));
}

std::string SwayKeyBinding::marker(const std::string& keys) {
    return "lumetra " + keys;
}

Result<void> SwayKeyBinding::connectOnce() {
    if (socket_.state() == QLocalSocket::ConnectedState)
        return {};
    if (!available())
        return Error{"not a sway session"};
    socket_.connectToServer(socketPath_);
    // A local socket connects at once or not at all; the wait only covers a busy compositor.
    if (!socket_.waitForConnected(kConnectMs))
        return Error{"cannot reach sway: " + socket_.errorString().toStdString()};
    // A new connection (sway restarted): nothing of ours is bound in it yet.
    buffer_.clear();
    awaitingMode_.clear();
    for (auto& entry : bound_)
        entry.second.active = false;
    send(kSubscribe, QByteArrayLiteral("[\"binding\"]"));
    return {};
}

void SwayKeyBinding::send(quint32 type, const QByteArray& payload) {
    if (socket_.state() != QLocalSocket::ConnectedState)
        return;
    QByteArray frame(kMagic, kMagicSize);
    const quint32 length = static_cast<quint32>(payload.size());
    frame.append(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(reinterpret_cast<const char*>(&type), sizeof type);
    frame.append(payload);
    socket_.write(frame);
    // Sent now, not when the event loop comes round: the key must be sway's before the next keystroke.
    socket_.flush();
}

Result<void> SwayKeyBinding::bind(const std::string& keys, std::function<void()> pressed) {
    if (auto connected = connectOnce(); !connected)
        return connected;
    bound_[keys] = Key{std::move(pressed), false};
    // Bound once sway says it is in its default mode: in a mode of the user's own (resize, say) the key is
    // theirs, and a binding made there would outlive a switch back.
    awaitingMode_.push_back(keys);
    send(kGetBindingState, {});
    return {};
}

void SwayKeyBinding::unbind(const std::string& keys) {
    const auto found = bound_.find(keys);
    if (found == bound_.end())
        return;
    if (found->second.active) {
        send(kRunCommand, QByteArray::fromStdString("unbindsym " + keys));
        kLog.info("gave " + keys + " back to sway");
    }
    bound_.erase(found);
}

void SwayKeyBinding::onMode(const std::string& mode) {
    if (awaitingMode_.empty())
        return;
    const std::string keys = awaitingMode_.front();
    awaitingMode_.pop_front();
    const auto found = bound_.find(keys);
    if (found == bound_.end() || found->second.active)
        return;
    if (mode != "default") {
        kLog.info("sway is in its mode \"" + mode + "\": " + keys + " is left to it");
        return;
    }
    send(kRunCommand, QByteArray::fromStdString("bindsym --no-warn " + keys + " nop " + marker(keys)));
    found->second.active = true;
    kLog.info("bound " + keys + " in sway while the model works");
}

void SwayKeyBinding::onPressed(const std::string& command) {
    for (const auto& [keys, key] : bound_) {
        if (!key.active || command != "nop " + marker(keys) || !key.pressed)
            continue;
        // A copy: the handler may unbind the very key being delivered.
        auto handler = key.pressed;
        handler();
        return;
    }
}

void SwayKeyBinding::onReadyRead() {
    buffer_.append(socket_.readAll());
    while (buffer_.size() >= kHeaderSize) {
        if (std::memcmp(buffer_.constData(), kMagic, kMagicSize) != 0) {
            kLog.warn("sway sent an unreadable message; its key bindings are no longer followed");
            buffer_.clear();
            socket_.abort();
            return;
        }
        quint32 length = 0;
        quint32 type = 0;
        std::memcpy(&length, buffer_.constData() + kMagicSize, sizeof length);
        std::memcpy(&type, buffer_.constData() + kMagicSize + 4, sizeof type);
        if (buffer_.size() < kHeaderSize + static_cast<qsizetype>(length))
            return;
        const QByteArray payload = buffer_.mid(kHeaderSize, length);
        buffer_.remove(0, kHeaderSize + length);
        const auto message = nlohmann::json::parse(payload.toStdString(), nullptr, false);
        auto text = [&message](const nlohmann::json::json_pointer& at) {
            return message.contains(at) && message.at(at).is_string() ? message.at(at).get<std::string>()
                                                                      : std::string();
        };
        if (message.is_discarded())
            continue;
        if (type == kRunCommand && message.is_array()) {
            for (const auto& outcome : message)
                if (outcome.is_object() && outcome.contains("success") && outcome["success"] == false)
                    kLog.warn("sway refused a key binding: " +
                              (outcome.contains("error") && outcome["error"].is_string()
                                   ? outcome["error"].get<std::string>()
                                   : std::string()));
        } else if (type == kGetBindingState && message.is_object()) {
            onMode(text(nlohmann::json::json_pointer("/name")));
        } else if (type == kBindingEvent && message.is_object()) {
            onPressed(text(nlohmann::json::json_pointer("/binding/command")));
        }
    }
}

} // namespace lumetra::shell::wayland_backend
