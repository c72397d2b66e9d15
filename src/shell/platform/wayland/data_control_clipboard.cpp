/*
 * Reads, writes, saves and restores the Wayland selection through the data-control protocol. The
 * listener functions forward compositor events to the on... methods, which maintain the offers,
 * the two current selections, our own sources and the counters. Public readers call sync first, so
 * they work on current state; then our own selection is answered from memory and a foreign one
 * through a pipe. publish is the single way to set the selection, shared by writeText,
 * writeTransient and restore.
 */
#include "shell/platform/wayland/data_control_clipboard.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "shell/platform/linux/x11_clipboard.hpp"
#include "shell/platform/wayland/wayland_connection.hpp"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

namespace lumetra::shell::wayland_backend {

namespace {

const Logger kLog("clipboard");

// How long a foreign owner may take to hand over one format.
constexpr int kReceiveTimeoutMs = 1000;
// The text formats, most precise first: what we offer and what we read.
const std::vector<std::string> kTextFormats{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                            "STRING"};

// The data pointer is the this passed when the listener was added, so the object must stay at its
// address while its proxies exist.
DataControlClipboard* self(void* data) {
    return static_cast<DataControlClipboard*>(data);
}

void deviceDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    self(data)->onDataOffer(offer);
}
void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    self(data)->onSelection(offer, false);
}
void deviceFinished(void*, zwlr_data_control_device_v1*) {
    kLog.warn("the compositor ended clipboard access");
}
void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    self(data)->onSelection(offer, true);
}
// The entries are matched to the protocol's events by position. The selection and primary
// callbacks have the same signature, so swapping them would still compile. libwayland keeps the
// pointer to the table, which therefore has to be static.
const zwlr_data_control_device_v1_listener kDeviceListener{deviceDataOffer, deviceSelection, deviceFinished,
                                                           devicePrimary};

void offerMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    self(data)->onOfferMime(offer, mime);
}
const zwlr_data_control_offer_v1_listener kOfferListener{offerMime};

void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* mime, int32_t fd) {
    self(data)->onSend(source, mime, fd);
}
void sourceCancelled(void* data, zwlr_data_control_source_v1* source) {
    self(data)->onCancelled(source);
}
const zwlr_data_control_source_v1_listener kSourceListener{sourceSend, sourceCancelled};

// Writes all of bytes to fd, giving up when the reader stops reading for a while.
void writeAll(int fd, const QByteArray& bytes) {
    // A write may take only part of the data; the loop goes on from done. The 1000 ms limit
    // applies to each wait for a full pipe, not to the whole transfer, so a slow reader that keeps
    // reading is served to the end.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kReceiveTimeoutMs) > 0)
                continue;
        }
        return;
    }
}

} // namespace

DataControlClipboard::DataControlClipboard(WaylandConnection& connection) : connection_(connection) {
    if (!connection_.dataControl() || !connection_.seat()) {
        kLog.warn(
            "the compositor offers no clipboard access (data control): the clipboard steps are skipped");
        return;
    }
    // device_ stays null if the manager or the seat is missing, and that is what the other methods
    // test before they use the protocol.
    device_ = zwlr_data_control_manager_v1_get_data_device(connection_.dataControl(), connection_.seat());
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // Lets the compositor announce the current selections before the constructor returns.
    connection_.roundtrip();
}

DataControlClipboard::~DataControlClipboard() {
    // Every offer, the current selections' among them, is in the map.
    for (auto& [offer, mimes] : offers_)
        zwlr_data_control_offer_v1_destroy(offer);
    for (auto& source : sources_)
        zwlr_data_control_source_v1_destroy(source->source);
    if (device_)
        zwlr_data_control_device_v1_destroy(device_);
    // Destroy requests are only queued; the flush sends them. The connection must therefore
    // outlive this object.
    connection_.flush();
}

void DataControlClipboard::onDataOffer(zwlr_data_control_offer_v1* offer) {
    // Creates an empty entry for the formats, which arrive as separate events before a selection
    // event names the offer.
    offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
}

void DataControlClipboard::onOfferMime(zwlr_data_control_offer_v1* offer, const char* mime) {
    offers_[offer].push_back(mime);
}

// Makes offer the current selection of its kind; null means that nothing is selected. The replaced
// offer is destroyed and forgotten first, while slot still holds its pointer. Only the regular
// selection raises changes_, including when it is cleared or is our own.
void DataControlClipboard::onSelection(zwlr_data_control_offer_v1* offer, bool primary) {
    zwlr_data_control_offer_v1*& slot = primary ? primary_ : selection_;
    if (slot && slot != offer) {
        zwlr_data_control_offer_v1_destroy(slot);
        offers_.erase(slot);
    }
    slot = offer;
    if (!primary)
        ++changes_;
}

void DataControlClipboard::onSend(zwlr_data_control_source_v1* source, const char* mime, int fd) {
    // Searches all sources, not just own_, since a replaced source can still be asked for data
    // until it is cancelled. On every path fd is closed at the end, which tells the reader that
    // the data is over; an unknown type gives it no bytes.
    for (const auto& s : sources_) {
        if (s->source != source)
            continue;
        for (const auto& [type, bytes] : s->formats)
            if (type == mime) {
                // With a non-blocking descriptor a stalled reader shows up as EAGAIN, so that
                // writeAll can time out instead of blocking the thread.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                writeAll(fd, bytes);
                if (std::find(kTextFormats.begin(), kTextFormats.end(), type) != kTextFormats.end())
                    ++textReads_;
                break;
            }
    }
    ::close(fd);
}

void DataControlClipboard::onCancelled(zwlr_data_control_source_v1* source) {
    auto it =
        std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s->source == source; });
    if (it == sources_.end())
        return;
    // own_ would dangle after the erase below. When publish has already installed a newer source,
    // own_ points to that one and stays.
    if (own_ == it->get())
        own_ = nullptr;
    zwlr_data_control_source_v1_destroy(source);
    sources_.erase(it);
}

void DataControlClipboard::sync() const {
    if (device_)
        connection_.roundtrip();
}

std::optional<QByteArray> DataControlClipboard::receive(zwlr_data_control_offer_v1* offer,
                                                        const std::string& mime) const {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    zwlr_data_control_offer_v1_receive(offer, mime.c_str(), fds[1]);
    // The request must leave before we wait for the answer. Our copy of the write end is then
    // closed, as otherwise read would never report the end of the data.
    connection_.flush();
    ::close(fds[1]);
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    char buffer[8192];
    for (;;) {
        // One budget for the whole transfer: after 700 ms the next poll waits at most 300 ms. On
        // timeout the bytes received so far are dropped.
        const int left = kReceiveTimeoutMs - int(clock.elapsed());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            ::close(fds[0]);
            return std::nullopt;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fds[0]);
    return bytes;
}

std::optional<std::string> DataControlClipboard::textOf(zwlr_data_control_offer_v1* offer,
                                                        const Formats* own) const {
    // Takes the first format in order of precision that is present. With own set, offer is not
    // used and may be null. A foreign format that cannot be received falls through to the next
    // one, so a silent owner offering all five can cost about 5 seconds. Empty data yields an
    // empty string, not nullopt.
    for (const std::string& type : kTextFormats) {
        if (own) {
            for (const auto& [t, bytes] : *own)
                if (t == type)
                    return bytes.toStdString();
            continue;
        }
        const auto it = offers_.find(offer);
        if (it == offers_.end() || std::find(it->second.begin(), it->second.end(), type) == it->second.end())
            continue;
        if (auto bytes = receive(offer, type))
            return bytes->toStdString();
    }
    return std::nullopt;
}

platform::ClipboardSnapshot DataControlClipboard::save() {
    // Without clipboard access there is nothing to keep, and nothing to put back.
    if (!device_)
        return {0, 0};
    sync();
    savedChangeCount_ = changes_;
    std::vector<Formats> items;
    // Our own formats are copied from memory, as the source may be cancelled before restore. A
    // foreign selection is read format by format, and those that fail are left out. The snapshot
    // thus has one item, or none when nothing is selected.
    if (own_) {
        items.push_back(own_->formats);
    } else if (selection_) {
        Formats formats;
        for (const std::string& type : offers_[selection_])
            if (auto bytes = receive(selection_, type))
                formats.emplace_back(type, std::move(*bytes));
        items.push_back(std::move(formats));
    }
    saved_ = std::move(items);
    const int count = int(saved_->size());
    kLog.debug("saved " + std::to_string(count) + " items, changeCount=" + std::to_string(savedChangeCount_));
    return {count, savedChangeCount_};
}

Result<std::string> DataControlClipboard::restore() {
    kLog.debug("restore: currentChangeCount=" + std::to_string(changeCount()) +
               ", savedChangeCount=" + std::to_string(savedChangeCount_));
    // No snapshot differs from a snapshot of an empty clipboard: the latter has an empty item list
    // and goes on to clear the selection.
    if (!saved_) {
        kLog.debug("nothing to restore");
        return std::string("empty");
    }
    std::vector<Formats> items = std::move(*saved_);
    // Moving the items out leaves the optional engaged; the reset makes each snapshot good for one
    // restore, and a second call returns "empty".
    saved_.reset();
    savedChangeCount_ = -1;
    publish(items.empty() ? Formats{} : std::move(items.front()));
    kLog.debug("restored successfully");
    return std::string("restored");
}

int64_t DataControlClipboard::changeCount() const {
    sync();
    return changes_;
}

int DataControlClipboard::transientReads() const {
    // Requests for our data arrive as the compositor's events.
    sync();
    // Nothing resets this count, so a caller learns about new reads by comparing two values.
    return textReads_;
}

Result<void> DataControlClipboard::writeTransient(const std::string& text) {
    // QByteArray shares its data on copy, so all the text formats refer to one buffer.
    const QByteArray bytes = QByteArray::fromStdString(text);
    Formats formats;
    for (const std::string& type : kTextFormats)
        formats.emplace_back(type, bytes);
    formats.emplace_back(linux_backend::kTransientMarkerType, QByteArray());
    formats.emplace_back(linux_backend::kAutoGeneratedMarkerType, QByteArray());
    formats.emplace_back(linux_backend::kPasswordManagerHintType, QByteArrayLiteral("secret"));
    publish(std::move(formats));
    kLog.debug("wrote transient text (" + std::to_string(codePointCount(text)) + " chars)");
    return {};
}

std::optional<std::string> DataControlClipboard::readText() const {
    sync();
    // Our own text must not go through the pipe: receive would block waiting for data that onSend
    // writes only when events are dispatched.
    if (own_)
        return textOf(nullptr, &own_->formats);
    if (!selection_)
        return std::nullopt;
    return textOf(selection_, nullptr);
}

void DataControlClipboard::writeText(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    Formats formats;
    for (const std::string& type : kTextFormats)
        formats.emplace_back(type, bytes);
    publish(std::move(formats));
}

std::optional<std::string> DataControlClipboard::readPrimaryText() const {
    sync();
    // This class never sets the primary selection, so there is no own source to check and the text
    // is read from the offer.
    if (!primary_)
        return std::nullopt;
    return textOf(primary_, nullptr);
}

void DataControlClipboard::publish(Formats formats) {
    if (!device_)
        return;
    // An empty snapshot comes back as an empty clipboard.
    if (formats.empty()) {
        // A null source clears the selection. The old source stays in sources_ until its cancelled
        // event.
        zwlr_data_control_device_v1_set_selection(device_, nullptr);
        own_ = nullptr;
        connection_.roundtrip();
        return;
    }
    auto source = std::make_unique<Source>();
    source->source = zwlr_data_control_manager_v1_create_data_source(connection_.dataControl());
    zwlr_data_control_source_v1_add_listener(source->source, &kSourceListener, this);
    // All types have to be offered before the source becomes the selection; the protocol forbids
    // adding them later.
    for (const auto& [type, bytes] : formats)
        zwlr_data_control_source_v1_offer(source->source, type.c_str());
    source->formats = std::move(formats);
    zwlr_data_control_device_v1_set_selection(device_, source->source);
    // The pointer stays valid when sources_ grows, because each Source is allocated on its own.
    own_ = source.get();
    sources_.push_back(std::move(source));
    // The previous source is cancelled and the new selection announced before this returns.
    connection_.roundtrip();
}

} // namespace lumetra::shell::wayland_backend
