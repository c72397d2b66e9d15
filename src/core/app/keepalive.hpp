#pragma once
// While a model request is in flight the core pings every window every 500 ms (keepalive-ping).
#include <QTimer>
#include <functional>

namespace lumetra::app {

inline constexpr int kKeepAliveIntervalMs = 500;

class KeepAlive {
public:
    explicit KeepAlive(std::function<void()> ping);
    // Starting twice keeps one ticker; the first ping goes out at once.
    void start();
    void stop();
    bool active() const { return timer_.isActive(); }

private:
    std::function<void()> ping_;
    QTimer timer_;
};

} // namespace lumetra::app
