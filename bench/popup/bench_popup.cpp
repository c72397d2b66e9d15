// Show → painted of the popup card the core draws, measured from outside the application as the X server
// sees it (a DAMAGE report on the screen inside the panel), cold (the first show of a fresh process, which
// makes the native window and loads the font) and warm (later shows with a new card each), and the resident
// memory the popup adds while shown. Run under an X server: scripts/desktop-session build/bin/bench_popup.
// Prints figures only; the targets are beside them.
#include "core/app/i18n.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/ipc/event_bus.hpp"
#include "shell/popup/native_popup.hpp"

#include <QApplication>
#include <QCoroTask>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

using namespace lumetra;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kWarmRuns = 30;
constexpr int kColdRuns = 7;

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// A second X connection that hears every damage to the panel's window: what reached the screen, as a
// compositor would see it. Its thread stamps each report the moment it arrives.
class DamageProbe {
public:
    // Watches `window` (the panel: the core makes it when a hotkey goes down, before any result).
    explicit DamageProbe(xcb_window_t window) : c_(xcb_connect(nullptr, nullptr)) {
        const char* name = "DAMAGE";
        auto* ext = xcb_query_extension_reply(c_, xcb_query_extension(c_, uint16_t(std::strlen(name)), name),
                                              nullptr);
        if (!ext || !ext->present) {
            std::fprintf(stderr, "the X server has no DAMAGE extension\n");
            std::exit(2);
        }
        major_ = ext->major_opcode;
        firstEvent_ = ext->first_event;
        std::free(ext);
        const uint32_t version[] = {1, 1};
        send(0 /* QueryVersion */, version, sizeof version, true);
        const uint32_t create[] = {xcb_generate_id(c_), window,
                                   0 /* RawRectangles: every report, none merged away */};
        send(1 /* Create */, create, sizeof create, false);
        xcb_flush(c_);
        thread_ = std::thread([this] { run(); });
    }
    ~DamageProbe() {
        stop_ = true;
        ::shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR); // ends the thread's wait with an error
        thread_.join();
        xcb_disconnect(c_);
    }

    // The first report after `since`; waits for it while the application runs.
    std::optional<Clock::time_point> firstAfter(Clock::time_point since, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [at, rect] : reports_)
                    if (at >= since && !rect.isEmpty())
                        return at;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    void send(uint8_t minor, const uint32_t* body, size_t size, bool reply) {
        static xcb_extension_t damage{"DAMAGE", 0};
        const xcb_protocol_request_t request{1, &damage, minor, reply ? uint8_t(1) : uint8_t(0)};
        // The first word is the request's header, which xcb fills in; two iovecs before it are xcb's own.
        std::vector<uint32_t> words(1 + size / 4);
        std::memcpy(words.data() + 1, body, size);
        iovec parts[3] = {{nullptr, 0}, {nullptr, 0}, {words.data(), words.size() * 4}};
        const unsigned seq = xcb_send_request(c_, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &request);
        if (reply)
            std::free(xcb_wait_for_reply(c_, seq, nullptr));
    }

    void run() {
        while (!stop_) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event)
                return;
            const auto at = Clock::now();
            if ((event->response_type & 0x7f) == firstEvent_) {
                // DamageNotify: level, sequence, drawable, damage, timestamp, then the damaged area.
                const auto* raw = reinterpret_cast<const uint8_t*>(event);
                auto i16 = [raw](int offset) { return int(int16_t(raw[offset] | (raw[offset + 1] << 8))); };
                const QRect area(i16(16), i16(18), i16(20), i16(22));
                std::lock_guard lock(mutex_);
                reports_.emplace_back(at, area);
            }
            std::free(event);
        }
    }

    xcb_connection_t* c_;
    uint8_t major_ = 0;
    uint8_t firstEvent_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, QRect>> reports_;
};

json card(int n) {
    return json{
        {"perceived", "How it sounds: I live in Lisbon and I like it a lot."},
        {"corrected", "Eu moro em Lisboa e gosto muito " + std::to_string(n) + "."},
        {"original", "Eu mora em Lisbon e gosto muito."},
        {"correctionId", n},
        {"errors",
         {{{"original", "mora"},
           {"fixed", "moro"},
           {"category", "grammar"},
           {"explanation", "With eu: moro."}},
          {{"original", "Lisbon"}, {"fixed", "Lisboa"}, {"category", "word-choice"}, {"explanation", ""}}}},
        {"suggestions", {"Moro em Lisboa.", "Vivo em Lisboa."}}};
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Timing {
    double fromResult; // the result published (its card laid out) → painted
    double fromShow;   // the panel shown with its card laid out (staged during the paste) → painted
};

// One show of a new card: the time until the screen showed it, from the result and from the show.
std::optional<Timing> showOnce(hotkey::PopupState& state, shell::popup::NativePopup& popup,
                               DamageProbe& probe, int n) {
    probe.clear();
    const auto start = Clock::now();
    state.showCorrection(card(n));
    const auto shown = Clock::now();
    auto task = popup.show();
    const auto painted = probe.firstAfter(start, 2000);
    popup.hide();
    QCoreApplication::processEvents();
    // The replaced card goes as it does in the application's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!painted)
        return std::nullopt;
    return Timing{ms(*painted - start), ms(*painted - shown)};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool coldOnce = argc > 1 && std::string(argv[1]) == "--cold-once";
    ipc::EventBus bus;
    hotkey::PopupState state(bus);
    app::Translator texts;
    QCoreApplication::processEvents();
    const long idle = rssKiB();
    shell::popup::NativePopup popup(bus);
    popup.attach(texts, {}, std::string("light"));
    popup.prepare(); // as a hotkey press does
    DamageProbe probe(xcb_window_t(popup.window()->winId()));

    const long prepared = rssKiB();
    const auto cold = showOnce(state, popup, probe, 1);
    const long firstShown = rssKiB();
    if (coldOnce) {
        std::printf("%.2f %.2f\n", cold ? cold->fromShow : -1, cold ? cold->fromResult : -1);
        return 0;
    }
    std::vector<double> warmShow, warmResult;
    for (int i = 0; i < kWarmRuns; ++i)
        if (auto t = showOnce(state, popup, probe, i + 2)) {
            warmShow.push_back(t->fromShow);
            warmResult.push_back(t->fromResult);
        }
    // Memory while a card is shown.
    state.showCorrection(card(99));
    auto task = popup.show();
    probe.firstAfter(Clock::now() - std::chrono::seconds(1), 1000);
    const long shownRss = rssKiB();
    popup.hide();

    std::vector<double> coldShow, coldResult;
    for (int i = 0; i < kColdRuns; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cold-once")});
        child.waitForFinished(20000);
        const QStringList figures =
            QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (figures.size() == 2 && figures[0].toDouble() > 0) {
            coldShow.push_back(figures[0].toDouble());
            coldResult.push_back(figures[1].toDouble());
        }
    }
    std::printf("popup painted (X DAMAGE on the panel), medians\n");
    std::printf("  warm, show -> painted:   %6.2f ms over %zu shows (target <= 6 ms)\n", median(warmShow),
                warmShow.size());
    std::printf("  warm, result -> painted: %6.2f ms (the card laid out too)\n", median(warmResult));
    std::printf("  cold, show -> painted:   %6.2f ms over %zu fresh processes (target <= 15 ms)\n",
                median(coldShow), coldShow.size());
    std::printf("  cold, result -> painted: %6.2f ms\n", median(coldResult));
    std::printf(
        "resident memory: idle %.1f MB, panel made %.1f MB, first card %.1f MB, after %d more %.1f MB: "
        "+%.1f MB (target <= +15 MB)\n",
        idle / 1024.0, prepared / 1024.0, firstShown / 1024.0, kWarmRuns + 1, shownRss / 1024.0,
        (shownRss - idle) / 1024.0);
    return 0;
}
