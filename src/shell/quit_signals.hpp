#pragma once
// SIGTERM (a logout, `kill`) and SIGINT (Ctrl+C in a terminal) end the application as the tray's Quit does:
// the event loop returns and everything is closed in order (window state saved, database closed). The
// handler only writes a byte to a socket; the event loop does the rest.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace lumetra::shell {

class QuitOnSignals : public QObject {
public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace lumetra::shell
