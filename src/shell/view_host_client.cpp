/*
 * Runs the core's side of the view host: starts the child process on demand, checks that the
 * connecting peer is that child, and exchanges JSON messages with it. Window commands and bus
 * events go out; invokes, emitted events, page states and log records come in. A command that
 * comes before the connection waits in queue_, and onHello sends the queue once the peer has
 * proved itself. The state moves from no process, to process_ set, to channel_ set, to quitting_;
 * the socket's close resets it and starts a new child if a queued command needs one.
 */
#include "shell/view_host_client.hpp"

#include "core/base/log.hpp"
#include "shell/common/json_lines.hpp"
#include "shell/common/paths.hpp"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {

const Logger kLog("viewhost");

// How long the core waits for the child to save its state and go when the core itself ends.
constexpr int kChildExitWaitMs = 3000;

using nlohmann::json;

// The 32 random bytes are filled as eight 32-bit numbers, so the length must stay a multiple of 4.
// Hex makes 64 plain characters that pass unchanged through an environment variable and JSON.
QByteArray randomToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

// The process id at the other end of a local socket, or -1.
qint64 peerPid(QLocalSocket* socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    // The kernel supplies these credentials, so the peer cannot claim another process id in a
    // message.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return cred.pid;
}

// Sockets of cores that were killed: their process is gone.
void removeStaleViewSockets(const QString& dir) {
    if (dir.isEmpty())
        return;
    const QStringList names = QDir(dir).entryList({QStringLiteral("view-*")}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        bool ok = false;
        // The process id is the second part of the name the constructor builds: view-1234-ab gives
        // 1234.
        const pid_t pid = pid_t(name.section(QLatin1Char('-'), 1, 1).toLongLong(&ok));
        // Signal 0 only probes. ESRCH alone proves the process is gone; a failure such as EPERM
        // means it exists, so its socket stays.
        if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(dir + QLatin1Char('/') + name);
    }
}

std::string stringField(const json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

ViewHostClient::ViewHostClient(ipc::CommandRegistry& registry, ipc::EventBus& bus, QStringList childArguments,
                               QString program)
    : registry_(registry), bus_(bus), childArguments_(std::move(childArguments)),
      program_(program.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                       QLatin1String(kViewHostProgram)
                                 : std::move(program)),
      token_(randomToken()) {
    // Only this user may open the socket, and only the child we started (its token, its process id) is heard.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // In the user's private runtime folder; QLocalServer removes the socket when the core ends normally.
    const auto dir = runtimeDirectory();
    const QString name = (dir ? dir.value() + QLatin1Char('/') : QString()) +
                         QStringLiteral("view-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QUuid::createUuid().toString(QUuid::Id128));
    if (!dir)
        kLog.warn("view host socket outside the runtime folder: " + dir.error());
    removeStaleViewSockets(dir ? dir.value() : QString());
    if (!server_.listen(name))
        kLog.error("cannot listen for the view host: " + server_.errorString().toStdString());
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
    // Events are not queued: what is emitted with no child connected, or with one on its way out,
    // is not sent later.
    sink_ = bus_.addSink([this](const std::string& name, const json& payload) {
        if (channel_ && !quitting_)
            channel_->send({{"t", "event"}, {"name", name}, {"payload", payload}});
    });
}

ViewHostClient::~ViewHostClient() {
    // Unhooked first, since the sink captures this and must not run during the teardown.
    bus_.removeSink(sink_);
    queue_.clear();
    if (channel_) {
        // Flushing runs the socket's events: what the child sends meanwhile must not reach commands whose
        // owners are already gone.
        channel_->setHandlers(nullptr, nullptr);
        channel_->send({{"t", "quit"}});
        channel_->flush(kChildExitWaitMs);
    }
    if (process_) {
        // Without the disconnect, finished would call onChildFinished on a client being destroyed.
        // The child gets 3000 ms to end by itself, then is killed and waited for up to 3000 ms
        // more.
        QObject::disconnect(process_.get(), nullptr, nullptr, nullptr);
        if (!process_->waitForFinished(kChildExitWaitMs)) {
            process_->kill();
            process_->waitForFinished(kChildExitWaitMs);
        }
    }
    if (channel_) {
        channel_->setHandlers(nullptr, nullptr);
        delete channel_.data();
    }
}

void ViewHostClient::show(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return; // the core draws it
    // Set at once, so isVisible answers true before the child has acted; its visible messages
    // update the value later.
    visible_[int(label)] = true;
    command({{"t", "show"}, {"w", platform::windowLabelName(label)}}, true);
}

void ViewHostClient::hide(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return;
    visible_[int(label)] = false;
    command({{"t", "hide"}, {"w", platform::windowLabelName(label)}}, false);
}

void ViewHostClient::focus(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return;
    command({{"t", "focus"}, {"w", platform::windowLabelName(label)}}, false);
}

bool ViewHostClient::isVisible(platform::WindowLabel label) const {
    return visible_[int(label)];
}

void ViewHostClient::preload(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return;
    command({{"t", "preload"}, {"w", platform::windowLabelName(label)}}, true);
}

// Sends, queues or drops the message and returns its number in each case. Example: with no child,
// show gets 1, is queued and starts the child; a hide before the hello gets 2 and is queued as
// well, because process_ is now set, so the child receives both in order. Had the hide come with
// no process at all, it would have been dropped.
long long ViewHostClient::command(json message, bool needsChild) {
    const long long seq = ++seq_;
    message["seq"] = seq;
    if (channel_ && !quitting_) {
        channel_->send(message);
        return seq;
    }
    // No child: a command that only hides or focuses has nothing to act on.
    if (!process_ && !needsChild)
        return seq;
    queue_.push_back({std::move(message), needsChild});
    if (!process_)
        spawn();
    return seq;
}

// Callers make sure process_ is empty: replacing a running QProcess would kill its child.
void ViewHostClient::spawn() {
    process_ = std::make_unique<QProcess>();
    QProcess* process = process_.get();
    process->setProgram(program_);
    process->setArguments(QStringList{QStringLiteral("--view-host"), server_.fullServerName()} +
                          childArguments_);
    QProcessEnvironment env =
        childEnvironment_ ? *childEnvironment_ : QProcessEnvironment::systemEnvironment();
    // Passed in the environment because command-line arguments show up in process listings.
    env.insert(QStringLiteral("LUMETRA_VIEW_HOST_TOKEN"), QString::fromLatin1(token_));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The child gets none of the core's files (log file, database, sockets): everything past the standard
    // streams closes at exec. Runs between fork and exec, so only async-signal-safe calls.
    process->setChildProcessModifier([] {
        // Marking for close at exec, not closing now, keeps open the pipe through which QProcess
        // learns that exec failed.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        // Fallback where close_range fails: one descriptor at a time, with a bound. A limit of
        // 1024 marks 3 to 1023; an unknown limit, or one of 65536 or more, marks 3 to 65535.
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    QObject::connect(process, &QProcess::finished, process, [this, process] {
        onChildFinished(process, "the view host ended before it connected (exit status " +
                                     std::to_string(process->exitCode()) + ")");
    });
    // A missing or broken view host executable beside the core's.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [this, process](QProcess::ProcessError error) {
                         // Other errors are left out: a crash also emits finished, which is
                         // handled above, but a failed start does not.
                         if (error == QProcess::FailedToStart)
                             onChildFinished(process, "the view host could not be started: " +
                                                          process->errorString().toStdString());
                     });
    kLog.info("starting the view host");
    process->start();
}

void ViewHostClient::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!process_ || channel_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Created without handlers, because the handlers capture a guarded pointer to the object
        // itself.
        auto* peer = new JsonLines(socket, nullptr, nullptr);
        const QPointer<JsonLines> guard(peer);
        candidates_.push_back(guard);
        peer->setHandlers([this, guard](const json& m) { onHello(guard, m); },
                          [this, guard] {
                              candidates_.erase(std::remove(candidates_.begin(), candidates_.end(), guard),
                                                candidates_.end());
                              if (guard)
                                  guard->deleteLater();
                          });
    }
}

void ViewHostClient::onHello(JsonLines* peer, const json& message) {
    if (!peer)
        return;
    // Taken out first, so the loop below that aborts the remaining candidates cannot hit the
    // accepted one.
    candidates_.erase(std::remove(candidates_.begin(), candidates_.end(), QPointer<JsonLines>(peer)),
                      candidates_.end());
    // The first message decides. The token alone is not enough: a process that inherited it from
    // the child's environment still has another process id.
    const bool ours = process_ && !channel_ && stringField(message, "t") == "hello" &&
                      stringField(message, "token") == token_.toStdString() &&
                      peerPid(peer->socket()) == process_->processId();
    if (!ours) {
        kLog.warn("refused a connection to the view host socket");
        peer->setHandlers(nullptr, nullptr);
        peer->socket()->abort();
        peer->deleteLater();
        return;
    }
    channel_ = peer;
    peer->setHandlers([this](const json& m) { onMessage(m); }, [this] { onClosed(); });
    // Other connections waiting for their hello are not needed any more.
    for (auto& other : candidates_)
        if (other) {
            other->setHandlers(nullptr, nullptr);
            other->socket()->abort();
            other->deleteLater();
        }
    candidates_.clear();
    flushQueue();
}

void ViewHostClient::flushQueue() {
    auto queued = std::move(queue_);
    queue_.clear();
    for (auto& q : queued)
        channel_->send(q.message);
}

void ViewHostClient::reply(long long id, const json& envelope) {
    if (channel_)
        channel_->send({{"t", "reply"}, {"id", id}, {"envelope", envelope}});
}

void ViewHostClient::onMessage(const json& message) {
    const std::string type = stringField(message, "t");
    const auto label = platform::windowLabelFromName(stringField(message, "w"));
    const long long id = message.value("id", 0LL);
    // Calls may finish in another order than they came; id pairs each reply with its request.
    if (type == "invoke") {
        if (!label) {
            reply(id, ipc::errorEnvelope("unknown window"));
            return;
        }
        // The channel is the context: when the child is gone, the answer is dropped.
        QCoro::connect(registry_.invoke(*label, stringField(message, "name"), stringField(message, "args")),
                       channel_.data(), [this, id](const json& envelope) { reply(id, envelope); });
    } else if (type == "emit") {
        if (!label) {
            reply(id, ipc::errorEnvelope("unknown window"));
            return;
        }
        const std::string event = stringField(message, "name");
        if (!ipc::EventBus::mayEmitFrom(*label, event)) {
            reply(id, ipc::errorEnvelope("event " + event + " may not be emitted from the " +
                                         platform::windowLabelName(*label) + " window"));
            return;
        }
        // Exceptions are off, so bad or missing text yields a discarded value and an error reply,
        // not a throw.
        auto payload = json::parse(stringField(message, "payload"), nullptr, false);
        if (payload.is_discarded()) {
            reply(id, ipc::errorEnvelope("event payload is not JSON"));
            return;
        }
        bus_.emit(event, payload);
        reply(id, ipc::okEnvelope(nullptr));
    } else if (type == "visible" && label) {
        visible_[int(*label)] = message.value("v", false);
    } else if (type == "loaded" && label) {
        const bool ok = message.value("ok", false);
        loaded_[int(*label)] = ok;
        if (onPageLoaded)
            onPageLoaded(*label, ok);
    } else if (type == "released" && label) {
        loaded_[int(*label)] = false;
    } else if (type == "log") {
        const int level = message.value("level", 0);
        if (level >= int(LogLevel::Trace) && level <= int(LogLevel::Error))
            logRecord(LogLevel(level), stringField(message, "target"), stringField(message, "message"));
    } else if (type == "idle") {
        // Idle as of our latest command and nothing waiting: let it go. A later command waits for the
        // disconnect and starts a new child.
        if (message.value("seq", -1LL) == seq_ && queue_.empty() && !quitting_) {
            // With seq_ at 8 after a new show, an idle reporting 7 is out of date and ignored; an
            // idle reporting 8 leads here. The flag makes command() queue from now on.
            quitting_ = true;
            channel_->send({{"t", "quit"}});
        }
    }
}

void ViewHostClient::onClosed() {
    if (channel_)
        channel_->deleteLater();
    channel_ = nullptr;
    quitting_ = false;
    std::fill(std::begin(visible_), std::end(visible_), false);
    std::fill(std::begin(loaded_), std::end(loaded_), false);
    // The old process finishes on its own; a command that came meanwhile gets a new child.
    if (process_) {
        // Released so that spawn() can fill process_ again, and disconnected so the old child's
        // end is not taken for the new one's. Deleting a running QProcess would kill the child, so
        // deletion waits for finished.
        QProcess* old = process_.release();
        QObject::disconnect(old, nullptr, nullptr, nullptr);
        if (old->state() == QProcess::NotRunning)
            old->deleteLater();
        else
            QObject::connect(old, &QProcess::finished, old, &QObject::deleteLater);
    }
    // A queued show or preload starts a new child and the whole queue waits for its hello; hides
    // and focuses alone are dropped, as a new child would have nothing to hide.
    const bool wanted =
        std::any_of(queue_.begin(), queue_.end(), [](const Queued& q) { return q.needsChild; });
    if (wanted)
        spawn();
    else
        queue_.clear();
}

void ViewHostClient::onChildFinished(QProcess* process, const std::string& why) {
    if (process != process_.get())
        return;
    if (channel_) // it connected: the socket's close does the rest
        return;
    kLog.error(why);
    // Deletion is deferred, since this runs inside a signal of the process. No retry follows: the
    // queue is dropped, and the next command that needs a child starts one, so a broken program
    // cannot cause a restart loop.
    process_.release()->deleteLater();
    queue_.clear();
}

} // namespace lumetra::shell
