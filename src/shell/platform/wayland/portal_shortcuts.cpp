/*
 * Binds the hotkeys in a session of the desktop portal and turns its signals into presses and
 * releases. A registration is stored and schedules bind(), which first probes for the portal, then
 * runs CreateSession and BindShortcuts one after the other; request() pairs each call with its
 * later Response. One attempt runs at a time: binding_ marks it, again_ remembers a change that
 * came meanwhile, and finishBinding() ends it on success and on refusal alike. session_ names the
 * live session, and signals for another one are dropped.
 */
#include "shell/platform/wayland/portal_shortcuts.hpp"

#include "core/base/log.hpp"
#include "shell/platform/linux/accelerator.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QTimer>
#include <utility>

namespace lumetra::shell::wayland_backend::portal_wire {
// One entry of the portal's a(sa{sv}) shortcut lists.
struct Shortcut {
    // Holds the action's name, so the id in a signal can be looked up directly in current().
    QString id;
    // Carries description and preferred_trigger on the way out, and trigger_description on the way
    // back.
    QVariantMap properties;
};
} // namespace lumetra::shell::wayland_backend::portal_wire

// Has to stand at global scope and before the first use of the type in a QVariant.
Q_DECLARE_METATYPE(lumetra::shell::wayland_backend::portal_wire::Shortcut)

namespace lumetra::shell::wayland_backend::portal_wire {
// The order of the fields is the wire format: string first, then the property map. Reading below
// must keep the same order.
QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}
} // namespace lumetra::shell::wayland_backend::portal_wire

namespace lumetra::shell::wayland_backend {

namespace {

using portal_wire::Shortcut;

const Logger kLog("hotkey");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// The token becomes the last element of an object path, where letters, digits and underscores are
// allowed. The number is padded to 16 hex digits, so 255 gives lumetra_00000000000000ff, and a
// fresh one per request keeps two requests from sharing a path.
QString newToken() {
    return QStringLiteral("lumetra_%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Code 0 means success and is handled by the callers. Code 2 also stands for a call that failed
// outright, as request() passes it on then.
std::string responseText(uint code) {
    switch (code) {
    case 1:
        return "the user cancelled (response 1)";
    case 2:
        return "the portal ended the request (response 2)";
    default:
        return "response " + std::to_string(code);
    }
}

} // namespace

// Modifiers come out in the order of this table, however the accelerator lists them: control and
// super with the keysym k give "CTRL+LOGO+k".
std::string portalTrigger(const std::string& accelerator) {
    const auto parsed = linux_backend::parseAccelerator(accelerator);
    if (!parsed)
        return {};
    std::string trigger;
    for (auto [bit, name] : {std::pair{linux_backend::kModControl, "CTRL"},
                             {linux_backend::kModAlt, "ALT"},
                             {linux_backend::kModShift, "SHIFT"},
                             {linux_backend::kModSuper, "LOGO"}})
        if (parsed.value().modifiers & bit)
            trigger += std::string(name) + "+";
    return trigger + parsed.value().keysym;
}

PortalShortcuts::PortalShortcuts(QDBusConnection bus, std::function<std::string(const std::string&)> describe,
                                 QString swaySocket)
    : CompositorShortcuts(std::move(swaySocket)), bus_(std::move(bus)), describe_(std::move(describe)) {
    // Both the entry and its list need registering before a message carries them, or QtDBus cannot
    // write or read them.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    // Only the portal's own signals: the bus matches the sender against the owner of its name.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                 SLOT(onDeactivated(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(onShortcutsChanged(QDBusMessage)));
}

PortalShortcuts::~PortalShortcuts() {
    closeSession();
}

// Validates first, so an accelerator that cannot be written as a trigger changes nothing. The base
// class gets no handler: the real one stays in entries_, where deliver() finds it.
Result<void> PortalShortcuts::registerActionShortcut(const std::string& action,
                                                     const std::string& accelerator,
                                                     std::function<void(bool)> handler) {
    if (portalTrigger(accelerator).empty())
        return Error{"cannot bind " + accelerator};
    if (auto kept = CompositorShortcuts::registerShortcut(accelerator, nullptr); !kept)
        return kept;
    // The counter rises before it is stored, so a later registration has the higher order.
    // Registering the same accelerator again replaces its entry.
    entries_[accelerator] = Entry{action, std::move(handler), ++order_};
    scheduleBind();
    return {};
}

// Schedules no binding and leaves bound_ alone. Registering the same accelerator again therefore
// finds the bound set unchanged and the portal is not asked a second time.
void PortalShortcuts::unregisterShortcut(const std::string& accelerator) {
    CompositorShortcuts::unregisterShortcut(accelerator);
    // The portal keeps the binding (re-binding may ask the user again); its signals are dropped meanwhile.
    entries_.erase(accelerator);
}

// An action can be registered under two accelerators at once, for example with orders 1 and 3
// while a key is being changed; the entry with order 3 wins. Returns null when the action has no
// entry, and the pointer is good until that entry is erased.
const PortalShortcuts::Entry* PortalShortcuts::current(const std::string& action) const {
    const Entry* latest = nullptr;
    for (const auto& [accelerator, entry] : entries_)
        if (entry.action == action && (!latest || entry.order > latest->order))
            latest = &entry;
    return latest;
}

std::map<std::string, std::string> PortalShortcuts::wanted() const {
    std::map<std::string, std::string> out;
    // Comparing addresses keeps just the winning entry of an action, so an older accelerator is
    // left out.
    for (const auto& [accelerator, entry] : entries_)
        if (current(entry.action) == &entry)
            out[entry.action] = accelerator;
    return out;
}

void PortalShortcuts::scheduleBind() {
    // Several registrations in a row (start-up, a change) make one binding.
    if (scheduled_)
        return;
    scheduled_ = true;
    // A zero timer fires once control is back in the event loop, after the registrations made in
    // the same run of code. With this as its context it does not fire on a destroyed object.
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        bind();
    });
}

void PortalShortcuts::bind() {
    // However many changes arrive during an attempt, one flag is enough, because the next run
    // reads the whole of entries_ again.
    if (binding_) {
        again_ = true;
        return;
    }
    if (!probed_) {
        // The probe counts as an attempt as well, so a second bind() during it waits instead of
        // sending another probe.
        binding_ = true;
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kInterface << QStringLiteral("version");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *w;
            probed_ = true;
            // Must be cleared before bind() is called below, which would otherwise take the probe
            // for a running attempt and return.
            binding_ = false;
            present_ = !reply.isError();
            if (present_) {
                kLog.info("desktop shortcut portal found (version " +
                          std::to_string(reply.value().variant().toUInt()) + ")");
                bind();
            } else {
                kLog.info("no desktop shortcut portal (" + reply.error().message().toStdString() +
                          "): the compositor binds the hotkeys");
            }
        });
        return;
    }
    // The probe is made once, so a portal that did not answer it is not tried again during this
    // object's life.
    if (!present_)
        return;
    const auto want = wanted();
    // An unchanged set is skipped only while it is bound. After a refusal the same set is sent
    // again at the next registration. With nothing registered, an existing session is left open.
    if (want.empty() || (status_.state == PortalStatus::State::Bound && want == bound_))
        return;
    binding_ = true;
    // Leaving the Bound state here also makes deliver() drop presses until the new session is
    // ready.
    status_ = {PortalStatus::State::Binding, {}, {}};
    // A session binds its shortcuts once: a change is a new session.
    closeSession();
    createSession();
}

void PortalShortcuts::createSession() {
    // Two separate tokens are sent: this one names the session, the handle_token names the request
    // whose Response is awaited.
    const QString sessionToken = newToken();
    request(QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), newToken()},
                         {QStringLiteral("session_handle_token"), sessionToken}}},
            [this](uint code, const QVariantMap& results) {
                if (code != 0)
                    return refuse("CreateSession: " + responseText(code));
                const QVariant handle = results.value(QStringLiteral("session_handle"));
                // A string in the portal's description; an object path from some portals.
                session_ = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                               ? handle.value<QDBusObjectPath>().path()
                               : handle.toString();
                if (session_.isEmpty())
                    return refuse("CreateSession gave no session");
                // Listens before the shortcuts are bound, so a session closed during that step is
                // noticed.
                bus_.connect(kService, session_, kSession, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QDBusMessage)));
                bindShortcuts();
            });
}

void PortalShortcuts::bindShortcuts() {
    // This copy travels with the request. If a hotkey changes before the answer, bound_ still
    // records what was really sent, and the later bind() sees the difference.
    const auto want = wanted();
    QList<Shortcut> shortcuts;
    for (const auto& [action, accelerator] : want)
        shortcuts.push_back(
            {QString::fromStdString(action),
             {{QStringLiteral("description"), QString::fromStdString(describe_(action))},
              {QStringLiteral("preferred_trigger"), QString::fromStdString(portalTrigger(accelerator))}}});
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{QStringLiteral("handle_token"), newToken()}}},
            [this, want, session = session_](uint code, const QVariantMap& results) {
                if (session != session_)
                    return; // the portal closed the session meanwhile
                if (code != 0)
                    return refuse("BindShortcuts: " + responseText(code));
                bound_ = want;
                // The status is replaced before takeTriggers(), which writes into it; the other
                // way round the triggers would be lost.
                status_ = {PortalStatus::State::Bound, {}, {}};
                takeTriggers(results.value(QStringLiteral("shortcuts")));
                std::string list;
                for (const auto& [action, accelerator] : want)
                    list += (list.empty() ? "" : ", ") + action + " " + accelerator;
                kLog.info("hotkeys bound through the desktop shortcut portal: " + list);
                // Comes last, since it may start the next attempt at once and overwrite the status
                // set here.
                finishBinding();
            });
}

void PortalShortcuts::finishBinding() {
    binding_ = false;
    if (again_) {
        // Cleared before the call, so that a change during the new attempt can set it again.
        again_ = false;
        bind();
    }
}

// The common end of a failed attempt and of a session the portal closed. Clearing bound_ and the
// session first means that a bind() started by finishBinding() begins from nothing.
void PortalShortcuts::refuse(const std::string& reason) {
    kLog.warn("the desktop shortcut portal did not bind the hotkeys (" + reason +
              "): the compositor binds them");
    closeSession();
    bound_.clear();
    status_ = {PortalStatus::State::Refused, reason, {}};
    finishBinding();
}

void PortalShortcuts::closeSession() {
    if (session_.isEmpty())
        return;
    // Disconnecting before Close keeps the end of our own session from reaching onSessionClosed()
    // and being taken for a refusal.
    bus_.disconnect(kService, session_, kSession, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QDBusMessage)));
    // No reply is awaited, which lets the destructor use this as well.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, kSession, QStringLiteral("Close")));
    session_.clear();
}

void PortalShortcuts::request(const QString& method, const QList<QVariant>& arguments,
                              std::function<void(uint, const QVariantMap&)> then) {
    // The Response may come before the call's reply: listen on the path the portal will use first. The token
    // is the last argument's handle_token.
    const QString token = arguments.last().toMap().value(QStringLiteral("handle_token")).toString();
    // The bus name loses its colon and its dots become underscores: ":1.42" turns into "1_42", the
    // form the portal uses in request paths.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // The callback is stored before the call is sent, so a Response that overtakes the reply finds
    // it.
    pending_[expected] = then;
    bus_.connect(kService, expected, kRequest, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, expected, method](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                auto it = pending_.find(expected);
                if (it == pending_.end())
                    return; // answered already
                if (reply.isError()) {
                    // Moved out and erased before it runs, because the callback can start another
                    // request that changes pending_.
                    auto then = std::move(it->second);
                    pending_.erase(it);
                    bus_.disconnect(kService, expected, kRequest, QStringLiteral("Response"), this,
                                    SLOT(onResponse(QDBusMessage)));
                    kLog.warn(method.toStdString() + " failed: " + reply.error().message().toStdString());
                    then(2, {});
                    return;
                }
                // An older portal may name another request path than the one it was asked for.
                const QString path = reply.value().path();
                if (path != expected) {
                    // The callback moves to the path the portal really uses, and the listener
                    // follows it, so onResponse() finds it under message.path().
                    pending_[path] = std::move(it->second);
                    pending_.erase(it);
                    bus_.disconnect(kService, expected, kRequest, QStringLiteral("Response"), this,
                                    SLOT(onResponse(QDBusMessage)));
                    bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                                 SLOT(onResponse(QDBusMessage)));
                }
            });
}

void PortalShortcuts::onResponse(const QDBusMessage& message) {
    auto it = pending_.find(message.path());
    const auto args = message.arguments();
    // A path without a callback has been answered already or is not ours. A message with too few
    // arguments leaves the callback waiting.
    if (it == pending_.end() || args.size() < 2)
        return;
    // Taken out before the call, so a repeated Response on this path does nothing and the callback
    // is free to send a new request.
    auto then = std::move(it->second);
    pending_.erase(it);
    bus_.disconnect(kService, message.path(), kRequest, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    then(args[0].toUInt(), qdbus_cast<QVariantMap>(args[1]));
}

// Replaces the whole map rather than merging. A shortcut without a description gets no key, so a
// missing action means the desktop did not say what triggers it.
void PortalShortcuts::takeTriggers(const QVariant& shortcuts) {
    status_.triggers.clear();
    for (const Shortcut& s : qdbus_cast<QList<Shortcut>>(shortcuts)) {
        const QString described = s.properties.value(QStringLiteral("trigger_description")).toString();
        if (!described.isEmpty())
            status_.triggers[s.id.toStdString()] = described.toStdString();
    }
}

void PortalShortcuts::deliver(const QDBusMessage& message, bool pressed) {
    const auto args = message.arguments();
    // The session check drops late signals of a session that has since been replaced.
    if (args.size() < 2 || status_.state != PortalStatus::State::Bound ||
        args[0].value<QDBusObjectPath>().path() != session_)
        return;
    const Entry* entry = current(args[1].toString().toStdString());
    if (!entry || !entry->handler)
        return; // suspended while Settings captures new keys
    // Copied before the call, since the handler may unregister its own shortcut and so destroy the
    // entry while it runs.
    auto handler = entry->handler;
    handler(pressed);
}

void PortalShortcuts::onActivated(const QDBusMessage& message) {
    deliver(message, true);
}

void PortalShortcuts::onDeactivated(const QDBusMessage& message) {
    deliver(message, false);
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_)
        return;
    // Only the descriptions change here. The accelerators in bound_ stay, as they record what was
    // requested and not what the user chose in the desktop.
    takeTriggers(args[1]);
}

void PortalShortcuts::onSessionClosed(const QDBusMessage& message) {
    if (message.path() != session_)
        return;
    // Emptied before refuse(), whose closeSession() would otherwise send Close to a session that
    // is already gone.
    session_.clear();
    refuse("the portal closed the session");
}

} // namespace lumetra::shell::wayland_backend
