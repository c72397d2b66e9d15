#include "shell/platform/linux/x11_clipboard.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "shell/platform/linux/x11_clipboard_keeper.hpp"
#include "shell/platform/linux/x11_connection.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <memory>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace lumetra::shell::linux_backend {

bool isSelectionMetaTarget(const QString& format) {
    return format == QLatin1String("TARGETS") || format == QLatin1String("MULTIPLE") ||
           format == QLatin1String("TIMESTAMP") || format == QLatin1String("SAVE_TARGETS");
}

namespace {

const Logger kLog("clipboard");

QClipboard* clipboard() {
    return QGuiApplication::clipboard();
}

// An owner's answer may take this long; a hung owner must not hold the main thread for longer.
constexpr int kConversionTimeoutMs = 1000;
// At exit: how long the clipboard manager may take to save our content, and the keeper to claim it.
constexpr int kManagerTimeoutMs = 3000;
constexpr int kKeeperStartMs = 3000;

// Our transient text, counting every fetch of its content by another client: Qt reads the data through
// retrieveData() when it answers a request for a text target, and only lists the formats for TARGETS.
class CountedMimeData : public QMimeData {
public:
    explicit CountedMimeData(std::shared_ptr<int> reads) : reads_(std::move(reads)) {}

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (format.startsWith(QLatin1String("text/")))
            ++*reads_;
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<int> reads_; // shared: Qt may keep the data after we are gone
};

} // namespace

bool X11Clipboard::isForeign(const QMimeData* data) const {
    // Qt stands for another owner's data with its internal proxy class; our own data is a plain QMimeData.
    return watch_ && data && data->inherits("QInternalMimeData");
}

// The private connection: XFixes owner changes for the change count, and a window of our own to receive
// conversions of a foreign owner's data. Qt's own reader stamps its requests with the last event time its
// loop has seen, which owners refuse while that loop has not yet run after their copy; ours asks with
// CurrentTime and does not depend on the main loop.
struct X11Clipboard::Watch {
    Display* display = nullptr;
    int eventBase = 0;
    Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0, property = 0, utf8 = 0, stamp = 0;
};

X11Clipboard::X11Clipboard() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        kLog.warn("no X display: the change count only follows our own writes");
        return;
    }
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        kLog.warn("XFixes is missing: the change count only follows our own writes");
        XCloseDisplay(display);
        return;
    }
    auto* w = new Watch;
    w->display = display;
    w->eventBase = eventBase;
    w->clipboard = XInternAtom(display, "CLIPBOARD", False);
    w->targets = XInternAtom(display, "TARGETS", False);
    w->incr = XInternAtom(display, "INCR", False);
    w->property = XInternAtom(display, "_LUMETRA_CLIPBOARD", False);
    w->utf8 = XInternAtom(display, "UTF8_STRING", False);
    w->stamp = XInternAtom(display, "_LUMETRA_TIMESTAMP", False);
    w->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, w->window, PropertyChangeMask);
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), w->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    watch_ = w;
}

X11Clipboard::~X11Clipboard() {
    if (watch_) {
        XDestroyWindow(watch_->display, watch_->window);
        XCloseDisplay(watch_->display);
        delete watch_;
    }
}

bool X11Clipboard::nextEvent(void* out, const std::function<bool(const void*)>& wanted, int timeoutMs) const {
    Display* display = watch_->display;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == watch_->eventBase + XFixesSelectionNotify) {
                ++changes_;
                continue;
            }
            if (wanted && wanted(&event)) {
                *static_cast<XEvent*>(out) = event;
                return true;
            }
        }
        if (!wanted || deadline.hasExpired())
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

void X11Clipboard::drainEvents() const {
    if (!watch_)
        return;
    // The round trip makes every owner change the server made before now visible in our queue.
    XSync(watch_->display, False);
    nextEvent(nullptr, {}, 0);
}

int64_t X11Clipboard::changeCount() const {
    drainEvents();
    return changes_;
}

std::optional<QByteArray> X11Clipboard::convert(const char* targetName, bool primary) const {
    if (!watch_)
        return std::nullopt;
    Display* display = watch_->display;
    const Atom target = XInternAtom(display, targetName, False);
    XDeleteProperty(display, watch_->window, watch_->property);
    XConvertSelection(display, primary ? XA_PRIMARY : watch_->clipboard, target, watch_->property,
                      watch_->window, CurrentTime);
    XFlush(display);
    XEvent event;
    const bool answered = nextEvent(
        &event,
        [&](const void* e) {
            const auto* ev = static_cast<const XEvent*>(e);
            return ev->type == SelectionNotify && ev->xselection.requestor == watch_->window &&
                   ev->xselection.target == target;
        },
        kConversionTimeoutMs);
    if (!answered || event.xselection.property == 0)
        return std::nullopt;

    const auto readProperty = [&](Atom& type) -> QByteArray {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QByteArray bytes;
        if (XGetWindowProperty(display, watch_->window, watch_->property, 0, 0x1fffffff, True,
                               AnyPropertyType, &type, &format, &count, &after, &data) != Success)
            return bytes;
        if (data) {
            if (format == 32) {
                // Xlib hands 32-bit items as longs.
                const auto* longs = reinterpret_cast<const long*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    const uint32_t v = uint32_t(longs[i]);
                    bytes.append(reinterpret_cast<const char*>(&v), 4);
                }
            } else {
                bytes = QByteArray(reinterpret_cast<const char*>(data), int(count * (format / 8)));
            }
            XFree(data);
        }
        return bytes;
    };

    Atom type = 0;
    QByteArray bytes = readProperty(type);
    if (type != watch_->incr)
        return bytes;
    // Large data comes in chunks: each new value of the property is one, an empty one ends it.
    bytes.clear();
    for (;;) {
        const bool more = nextEvent(
            &event,
            [&](const void* e) {
                const auto* ev = static_cast<const XEvent*>(e);
                return ev->type == PropertyNotify && ev->xproperty.window == watch_->window &&
                       ev->xproperty.atom == watch_->property && ev->xproperty.state == PropertyNewValue;
            },
            kConversionTimeoutMs);
        if (!more)
            return std::nullopt;
        const QByteArray chunk = readProperty(type);
        if (chunk.isEmpty())
            return bytes;
        bytes += chunk;
    }
}

unsigned long X11Clipboard::serverTime() const {
    // The usual way to learn the server's time: touch a property of our window and read the notification.
    Display* display = watch_->display;
    XChangeProperty(display, watch_->window, watch_->stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    XEvent event;
    const bool seen = nextEvent(
        &event,
        [&](const void* e) {
            const auto* ev = static_cast<const XEvent*>(e);
            return ev->type == PropertyNotify && ev->xproperty.window == watch_->window &&
                   ev->xproperty.atom == watch_->stamp;
        },
        kConversionTimeoutMs);
    return seen ? event.xproperty.time : 0;
}

void X11Clipboard::publish(QMimeData* data) {
    // Qt claims the selection with the time of the last event its loop handled. Right after another
    // client's copy (before the loop has run) that time is older than the other's claim, and the server
    // ignores ours: the restore would be lost. Qt is handed the current server time first.
    if (watch_) {
        if (const unsigned long now = serverTime())
            advanceQtTime(uint32_t(now));
    }
    if (!data) {
        clipboard()->clear(QClipboard::Clipboard);
        flushQtConnection();
        // Qt skips the clear when it holds nothing itself; nobody owns the clipboard afterwards either way.
        if (watch_) {
            XSetSelectionOwner(watch_->display, watch_->clipboard, 0, CurrentTime);
            XSync(watch_->display, False);
        }
        return;
    }
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    flushQtConnection();
}

std::vector<std::pair<QString, QByteArray>> X11Clipboard::foreignFormats() const {
    std::vector<std::pair<QString, QByteArray>> item;
    const auto targets = convert("TARGETS");
    if (!targets)
        return item;
    QStringList names;
    for (int i = 0; i + 4 <= targets->size(); i += 4) {
        uint32_t atom;
        std::memcpy(&atom, targets->constData() + i, 4);
        if (char* name = XGetAtomName(watch_->display, Atom(atom))) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    // Text is kept once, as UTF-8 under the MIME name Qt serves every text target from.
    const bool hasUtf8 = names.contains(QLatin1String("UTF8_STRING"));
    const bool hasPlain = names.contains(QLatin1String("text/plain"));
    QSet<QString> seen;
    for (const QString& name : names) {
        if (isSelectionMetaTarget(name) || seen.contains(name))
            continue;
        seen.insert(name);
        QString format = name;
        bool latin1 = false;
        if (name == QLatin1String("UTF8_STRING")) {
            format = QStringLiteral("text/plain");
        } else if (name == QLatin1String("text/plain")) {
            if (hasUtf8)
                continue;
        } else if (name == QLatin1String("STRING")) {
            if (hasUtf8 || hasPlain)
                continue;
            format = QStringLiteral("text/plain");
            latin1 = true;
        } else if (name == QLatin1String("TEXT") || name == QLatin1String("COMPOUND_TEXT")) {
            continue;
        }
        auto bytes = convert(name.toLatin1().constData());
        if (!bytes || bytes->isEmpty())
            continue;
        item.emplace_back(format, latin1 ? QString::fromLatin1(*bytes).toUtf8() : std::move(*bytes));
    }
    return item;
}

platform::ClipboardSnapshot X11Clipboard::save() {
    savedChangeCount_ = changeCount();
    std::vector<Item> items;
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    Item item;
    if (isForeign(data)) {
        item = foreignFormats();
    } else if (data) {
        for (const QString& format : data->formats()) {
            if (isSelectionMetaTarget(format))
                continue;
            QByteArray bytes = data->data(format);
            if (!bytes.isEmpty())
                item.emplace_back(format, std::move(bytes));
        }
    }
    if (!item.empty())
        items.push_back(std::move(item));
    const int count = int(items.size());
    saved_ = std::move(items);
    return {count, savedChangeCount_};
}

Result<std::string> X11Clipboard::restore() {
    kLog.debug("restore: currentChangeCount=" + std::to_string(changeCount()) +
               ", savedChangeCount=" + std::to_string(savedChangeCount_));
    if (!saved_) {
        kLog.debug("nothing to restore");
        return std::string("empty");
    }
    if (saved_->empty()) {
        publish(nullptr);
    } else {
        // X11 has one item per selection; all formats go back in one ownership change.
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : saved_->front())
            data->setData(format, bytes);
        publish(data);
    }
    saved_.reset();
    savedChangeCount_ = -1;
    kLog.debug("restored successfully");
    return std::string("restored");
}

Result<void> X11Clipboard::writeTransient(const std::string& text) {
    if (const auto at = text.find('\0'); at != std::string::npos)
        return Error{"nul byte found in provided data at position: " + std::to_string(at)};
    auto* data = new CountedMimeData(transientReads_);
    data->setText(QString::fromStdString(text));
    data->setData(QString::fromLatin1(kTransientMarkerType), QByteArray());
    data->setData(QString::fromLatin1(kAutoGeneratedMarkerType), QByteArray());
    data->setData(QString::fromLatin1(kPasswordManagerHintType), QByteArrayLiteral("secret"));
    publish(data);
    kLog.debug("wrote transient text (" + std::to_string(codePointCount(text)) + " chars)");
    return {};
}

std::optional<std::string> X11Clipboard::foreignText(bool primary) const {
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        if (auto bytes = convert(target, primary))
            return bytes->toStdString();
    }
    if (auto latin1 = convert("STRING", primary))
        return QString::fromLatin1(*latin1).toStdString();
    return std::nullopt;
}

std::optional<std::string> X11Clipboard::readPrimaryText() const {
    // Whoever highlights text owns PRIMARY; reading it sends no keystroke and leaves CLIPBOARD alone.
    if (!watch_ || XGetSelectionOwner(watch_->display, XA_PRIMARY) == 0)
        return std::nullopt;
    return foreignText(true);
}

std::optional<std::string> X11Clipboard::readText() const {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (isForeign(data))
        return foreignText(false);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text().toStdString();
}

void X11Clipboard::writeText(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    publish(data);
}

bool X11Clipboard::serveQtUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        flushQtConnection();
    }
}

bool X11Clipboard::handToManager() {
    Display* display = watch_->display;
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    const Atom saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    // No list of targets in the property: the manager saves every target we offer.
    XDeleteProperty(display, watch_->window, watch_->property);
    XConvertSelection(display, manager, saveTargets, watch_->property, watch_->window, serverTime());
    XFlush(display);
    XEvent event;
    const auto answered = [&] {
        return nextEvent(
            &event,
            [&](const void* e) {
                const auto* ev = static_cast<const XEvent*>(e);
                return ev->type == SelectionNotify && ev->xselection.requestor == watch_->window &&
                       ev->xselection.selection == manager;
            },
            10);
    };
    // The manager reads our data from Qt meanwhile.
    return serveQtUntil(answered, kManagerTimeoutMs) && event.xselection.property != 0;
}

void X11Clipboard::keepAfterExit() {
    if (!watch_)
        return;
    // A flow cut short by the exit still holds the user's content in its snapshot.
    if (saved_)
        restore();
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || isForeign(data) || data->hasFormat(QString::fromLatin1(kTransientMarkerType)))
        return;
    const auto targets = keptTargets(*data);
    if (targets.empty())
        return;
    Display* display = watch_->display;
    bool kept = false;
    if (XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)) != 0) {
        kept = handToManager();
        if (kept)
            kLog.info("clipboard handed to the clipboard manager");
        else
            kLog.warn("the clipboard manager did not save the clipboard; keeping it ourselves");
    }
    if (!kept) {
        const std::string program = clipboardKeeperProgram();
        if (const auto pid = startClipboardKeeper(program, targets, kKeeperStartMs)) {
            kLog.info("clipboard kept by process " + std::to_string(*pid) + " after exit");
            kept = true;
        } else {
            kLog.warn("could not start " + program + ": the clipboard empties at exit");
        }
    }
    // Qt learns it lost the clipboard, so its own shutdown does not hand it over a second time.
    if (kept)
        serveQtUntil([] { return !clipboard()->ownsClipboard(); }, kConversionTimeoutMs);
}

} // namespace lumetra::shell::linux_backend
