#pragma once
// The Wayland clipboard with one saved snapshot, through the data-control protocol (wlroots desktops, KDE),
// which reads and writes the selection without a focused window. Our own data is served from memory; a
// foreign selection is read through a pipe. Every selection the compositor announces counts as a change.
#include "core/platform/platform.hpp"

#include <QByteArray>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace lumetra::shell::wayland_backend {

class WaylandConnection;

class DataControlClipboard : public platform::Clipboard {
public:
    explicit DataControlClipboard(WaylandConnection& connection);
    ~DataControlClipboard() override;
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // False when the compositor offers no data control: every step then does nothing (said once in the log).
    bool available() const { return device_ != nullptr; }

    platform::ClipboardSnapshot save() override;
    Result<std::string> restore() override;
    int64_t changeCount() const override;
    Result<void> writeTransient(const std::string& text) override;
    std::optional<std::string> readText() const override;
    void writeText(const std::string& text) override;
    // Every text format we handed out of our own selection counts (ours are the transient text while a
    // paste is under way).
    int transientReads() const override;

    // The primary selection's text (what is highlighted anywhere), nullopt when nobody owns it.
    std::optional<std::string> readPrimaryText() const;

    // Protocol callbacks.
    void onDataOffer(zwlr_data_control_offer_v1* offer);
    void onOfferMime(zwlr_data_control_offer_v1* offer, const char* mime);
    void onSelection(zwlr_data_control_offer_v1* offer, bool primary);
    void onSend(zwlr_data_control_source_v1* source, const char* mime, int fd);
    void onCancelled(zwlr_data_control_source_v1* source);

private:
    using Formats = std::vector<std::pair<std::string, QByteArray>>;
    struct Source {
        zwlr_data_control_source_v1* source = nullptr;
        Formats formats;
    };

    // Handles what the compositor sent so far, so the selection and the count are current.
    void sync() const;
    void publish(Formats formats);
    std::optional<QByteArray> receive(zwlr_data_control_offer_v1* offer, const std::string& mime) const;
    std::optional<std::string> textOf(zwlr_data_control_offer_v1* offer, const Formats* own) const;

    WaylandConnection& connection_;
    zwlr_data_control_device_v1* device_ = nullptr;
    // Offers announced, with their formats, until the compositor says what they are for.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    zwlr_data_control_offer_v1* primary_ = nullptr;
    std::vector<std::unique_ptr<Source>> sources_;
    Source* own_ = nullptr; // the source that is the selection, while it is
    int64_t changes_ = 0;
    int textReads_ = 0;
    std::optional<std::vector<Formats>> saved_;
    int64_t savedChangeCount_ = -1;
};

} // namespace lumetra::shell::wayland_backend
