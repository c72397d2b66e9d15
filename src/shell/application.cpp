#include "shell/application.hpp"

#include "core/app/autostart.hpp"
#include "core/base/build_config.hpp"
#include "core/base/log.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "shell/app_core.hpp"
#include "shell/common/paths.hpp"
#include "shell/log_facility.hpp"
#include "shell/platform/linux/atspi_accessibility.hpp"
#include "shell/platform/linux/dbus_notifications.hpp"
#include "shell/platform/linux/file_chooser.hpp"
#include "shell/platform/linux/key_store.hpp"
#include "shell/platform/linux/x11_clipboard.hpp"
#include "shell/platform/linux/x11_connection.hpp"
#include "shell/platform/linux/x11_focused_app.hpp"
#include "shell/platform/linux/x11_shortcuts.hpp"
#include "shell/platform/linux/xtest_keyboard.hpp"
#include "shell/platform/wayland/hotkey_delivery.hpp"
#include "shell/platform/wayland/notification_popup.hpp"
#include "shell/platform/wayland/session.hpp"
#include "shell/platform/wayland/wayland_backend.hpp"
#include "shell/qt_tray.hpp"
#include "shell/quit_signals.hpp"
#include "shell/serve_server.hpp"
#include "shell/serve_test_commands.hpp"
#include "shell/single_instance.hpp"
#include "shell/ui_commands.hpp"
#include "shell/view_host_client.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <optional>

namespace lumetra::shell {

namespace {

const Logger kApp("app");
const Logger kTray("tray");

// How long to wait for a tray host before falling back to showing the main window.
constexpr int kTrayHostWaitMs = 3000;

// Goes to stdout for --help, with exit code 0, and to stderr after an unknown option, where the
// exit code stays 2.
const char* kUsage = R"(Usage: lumetra [options] [URL...]
       lumetra action correct|lookup

Lumetra corrects the text you select in any application and helps you practise.

Options:
  --data-dir DIR         keep every per-user file under DIR
  --endpoints FILE       replace the service endpoints with those in FILE (a JSON object; its keys are
                         listed in docs/endpoints.md)
  --serve [HOST:PORT]    run headless and serve the UI on loopback (for tests)
  --help                 show this help
  --version              show the version

Commands:
  action correct         correct the selection in the running instance
  action lookup          explain the selection in the running instance
  URL                    a lumetra:// link for the running instance
)";

// Empty strings, an empty list and 0 mean "not given", and the callers test for that: an empty
// dataDir picks the standard folders, and a pageReleaseMs of 0 is not passed to the child.
struct Options {
    QString dataDir;
    QString endpoints;
    bool serve = false;
    QString serveAddress;
    QStringList forward;   // what a second launch hands to the first: URLs or "action X"
    int pageReleaseMs = 0; // internal, for tests: how long the view host keeps a hidden window's page
};

// Returns nullopt when the process should end at once, with exitCode as its result. The caller
// presets 2 for usage errors; only --help and --version change it, to 0. A repeated --data-dir
// keeps the last value, while URLs and actions add up in forward.
std::optional<Options> parse(int argc, char** argv, int& exitCode) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Takes the argument after the current one and moves i past it, so the loop does not read
        // the value again as an argument of its own.
        auto value = [&](const char* name) -> std::optional<QString> {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lumetra: %s needs a value\n", name);
                return std::nullopt;
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return std::nullopt;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("%s\n", buildConfig().version.c_str());
            exitCode = 0;
            return std::nullopt;
        }
        if (arg == QLatin1String("--data-dir")) {
            auto v = value("--data-dir");
            if (!v)
                return std::nullopt;
            o.dataDir = *v;
        } else if (arg == QLatin1String("--endpoints")) {
            auto v = value("--endpoints");
            if (!v)
                return std::nullopt;
            o.endpoints = *v;
        } else if (arg == QLatin1String("--serve")) {
            o.serve = true;
            // The address is optional, so the next argument is consumed only if it contains a
            // colon and does not start with a dash. With --serve --data-dir DIR, serveAddress
            // stays empty and the loop goes on with --data-dir.
            if (i + 1 < argc && argv[i + 1][0] != '-' && QString::fromLocal8Bit(argv[i + 1]).contains(':'))
                o.serveAddress = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--page-release-ms")) {
            auto v = value("--page-release-ms");
            if (!v)
                return std::nullopt;
            // toInt() gives 0 for text that is not a number, which counts as not given.
            o.pageReleaseMs = v->toInt();
        } else if (arg == QLatin1String("action")) {
            auto v = value("action");
            if (!v)
                return std::nullopt;
            if (*v != QLatin1String("correct") && *v != QLatin1String("lookup")) {
                std::fprintf(stderr, "lumetra: unknown action %s (correct or lookup)\n", qPrintable(*v));
                return std::nullopt;
            }
            // Two entries, the word and its action: handleForwarded() looks for this pair at the
            // front of the list.
            o.forward << QStringLiteral("action") << *v;
        } else if (arg.startsWith('-')) {
            std::fprintf(stderr, "lumetra: unknown option %s\n%s", qPrintable(arg), kUsage);
            return std::nullopt;
        } else {
            o.forward << arg;
        }
    }
    return o;
}

// Reports to stderr because no log facility is installed yet. One try covers both bad JSON and an
// exception from overrideEndpoints(); false makes the caller exit with 2.
bool loadEndpoints(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "lumetra: cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    try {
        overrideEndpoints(nlohmann::json::parse(file.readAll().toStdString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra: bad endpoints file %s: %s\n", qPrintable(path), e.what());
        return false;
    }
    return true;
}

platform::OsInfo osInfo() {
    return {"linux", QSysInfo::productVersion().toStdString(),
            QSysInfo::currentCpuArchitecture().toStdString(), QLocale::system().bcp47Name().toStdString()};
}

// The X11 session's parts of the platform.
struct X11Backend {
    // Declared before focusedApp, which is built from it: members are initialised in declaration
    // order.
    linux_backend::X11Clipboard clipboard;
    linux_backend::X11FocusedApp focusedApp{clipboard};
    linux_backend::XTestKeyboard keyboard;
    linux_backend::X11Shortcuts shortcuts;
    // Our grab of a Control+Shift+C hotkey would catch the terminal's copy key we send.
    X11Backend() {
        // The callback keeps this object's address, so an X11Backend must stay where it was built;
        // runDesktop() holds it through a unique_ptr.
        keyboard.pauseShortcuts = [this](bool paused) { shortcuts.pause(paused); };
    }
};

class QtOpener : public platform::Opener {
public:
    Result<void> openUrl(const std::string& url) override {
        const QUrl u(QString::fromStdString(url));
        const QString s = u.scheme();
        // QUrl returns the scheme in lower case, so HTTPS: passes too. Other schemes, file: among
        // them, are refused, and so is text without a scheme.
        if (s != QLatin1String("http") && s != QLatin1String("https") && s != QLatin1String("mailto") &&
            s != QLatin1String("tel"))
            return Error{"refusing to open " + s.toStdString() + " links"};
        if (!QDesktopServices::openUrl(u))
            return Error{"no application opens " + url};
        return {};
    }
    Result<void> openFolder(const std::string& path) override {
        // A folder becomes a file: URL, which openUrl() above would refuse, so this calls
        // QDesktopServices directly.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
            return Error{"no file manager opens " + path};
        return {};
    }
};

// A later launch: links and actions go to the core, a plain launch brings the main window forward.
void handleForwarded(AppCore& core, const QStringList& arguments) {
    // An action has to be the first entry with its name behind it. It ends the handling here, so
    // no window is shown for it.
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("action")) {
        core.bus().emit("hotkey-action", arguments[1].toStdString());
        return;
    }
    // Stays false for an empty list and for arguments that are not lumetra: links; both count as a
    // plain launch. Two links give two events and no call to show the main window.
    bool any = false;
    for (const QString& arg : arguments) {
        if (arg.startsWith(QLatin1String("lumetra:"))) {
            core.bus().emit("deep-link", arg.toStdString());
            any = true;
        }
    }
    if (!any) {
        core.platform().windows->show(platform::WindowLabel::Main);
        core.platform().windows->focus(platform::WindowLabel::Main);
    }
}

// What the desktop shows for a hotkey's action (the portal's description, GNOME's shortcut name).
const char* shortcutNameKey(const std::string& action) {
    // Anything but "correct" gets the lookup text, so a third action would need its own case here.
    return action == "correct" ? "desktop.shortcutCorrect" : "desktop.shortcutLookup";
}

// The start-up sequence shared by the desktop and serve mode, with its log lines.
void startCore(AppCore& core) {
    kApp.info("starting native backend (Lumetra " + buildConfig().version + ")");
    // Linux has no Dock: with every window hidden the app simply has no taskbar entry.
    kApp.info("no taskbar entry while no window is shown");
    for (auto label : {platform::WindowLabel::Main, platform::WindowLabel::Logs})
        core.platform().windows->hide(label);
    core.start();
    kApp.info("tray icon initialized");
    // The popup's window and font are made once the app is idle, so that even the first hotkey only maps it.
    QTimer::singleShot(0, QCoreApplication::instance(), [&core] { core.preloadPopup(); });
}

// The "Start at login" entry for this launcher, its state published to the pages.
app::AutostartDeps autostartDeps(const Paths& paths, AppCore& core,
                                 std::function<bool()> trayNeedsExtension) {
    return {paths.autostart.toStdString(), launcherPath().toStdString(), std::move(trayNeedsExtension),
            [&core](const nlohmann::json& s) { core.bus().emit("state:autostart", s); }};
}

int runServeMode(const Options& o, const Paths& paths) {
    platform::fake::FakePlatform fake;
    fake.os = osInfo();
    Channels channels;
    LogFacility logs(paths.logs.toStdString(), channels.bus);
    logs.install();
    AppCore core(paths, fake.platform(), channels);
    registerServeTestCommands(core, fake);
    // Served as on an X11 desktop until a test names another session.
    auto servedSession = std::make_shared<wayland_backend::Session>();
    auto servedPortal = std::make_shared<wayland_backend::PortalStatus>();
    // GNOME's shortcuts go to a keyfile in the data folder, never to the user's settings.
    wayland_backend::GnomeShortcuts gnome(
        [&core](const std::string& action) { return core.translator().text(shortcutNameKey(action)); },
        (paths.data + QStringLiteral("/gnome-shortcuts.ini")).toStdString());
    wayland_backend::registerHotkeyDeliveryCommands(
        channels.registry, {servedSession, [servedPortal] { return *servedPortal; }, &gnome}, core.hotkeys());
    wayland_backend::registerHotkeyDeliveryTestCommand(channels.registry, servedSession, servedPortal);
    // Headless, so without a tray: on a served GNOME session the note shows.
    app::Autostart autostart(autostartDeps(
        paths, core, [servedSession] { return servedSession->desktop == wayland_backend::Desktop::Gnome; }));
    app::registerAutostartCommands(channels.registry, autostart);
    registerUiCommands(channels.registry, channels.bus, *core.platform().windows);
    startCore(core);
    kApp.info("serve mode: core running headless");
    const int rc = runServe(o.serveAddress, channels.registry, channels.bus);
    if (rc != 0)
        return rc;
    return QCoreApplication::exec();
}

int runDesktop(const Options& o, const Paths& paths) {
    SingleInstance instance(paths.config);
    switch (instance.claimOrForward(o.forward)) {
    case SingleInstance::Claim::Forwarded:
        return 0;
    case SingleInstance::Claim::Unsafe:
        return 1;
    case SingleInstance::Claim::First:
        break;
    }

    Channels channels;
    LogFacility logs(paths.logs.toStdString(), channels.bus);
    logs.install();

    linux_backend::SecretServiceKeyStore keyStore;
    linux_backend::AtspiAccessibility accessibility;
    linux_backend::DBusNotifications notifications;
    // The session decides the backend of the clipboard, the keystrokes and the shortcuts.
    wayland_backend::Session session =
        wayland_backend::detectSession(QProcessEnvironment::systemEnvironment());
    const bool onWayland = session.type == wayland_backend::SessionType::Wayland;
    if (onWayland && session.xDisplay)
        session.xDisplay = wayland_backend::xDisplayReachable();
    kApp.info(wayland_backend::describeSession(session));
    AppCore* corePtr = nullptr;
    auto text = [&corePtr](const char* key) {
        return corePtr ? corePtr->translator().text(key) : std::string(key);
    };
    std::unique_ptr<X11Backend> x11;
    std::unique_ptr<wayland_backend::WaylandBackend> wayland;
    if (onWayland)
        wayland = std::make_unique<wayland_backend::WaylandBackend>(
            notifications,
            wayland_backend::VirtualKeyboard::Texts{[text] { return text("desktop.noSelectionAccess"); }},
            [text](const std::string& action) { return text(shortcutNameKey(action)); });
    else
        x11 = std::make_unique<X11Backend>();
    QtOpener opener;
    FileChooser files;
    QtTray tray;
    // The windows and the web engine live in a child process started on demand: the view host executable
    // beside this one.
    QStringList childArguments;
    if (!o.dataDir.isEmpty())
        childArguments << QStringLiteral("--data-dir") << o.dataDir;
    // One release delay for the whole application: the pages live in the child.
    if (o.pageReleaseMs > 0)
        childArguments << QStringLiteral("--page-release-ms") << QString::number(o.pageReleaseMs);
    ViewHostClient windows(channels.registry, channels.bus, childArguments);
    if (wayland)
        windows.setChildEnvironment(
            wayland_backend::viewHostEnvironment(session, QProcessEnvironment::systemEnvironment()));

    // Without XWayland no panel can float without taking the focus: the card goes to a notification.
    // Elsewhere the core draws the cards itself, in a panel of its own.
    std::optional<wayland_backend::NotificationPopup> notificationPopup;
    std::optional<popup::NativePopup> nativePopup;
    if (onWayland && !session.xDisplay) {
        kApp.info("no XWayland: the popup's cards are shown as notifications");
        notificationPopup.emplace(
            notifications, [&corePtr] { return corePtr ? corePtr->popupState().card() : nlohmann::json(); });
    } else {
        nativePopup.emplace(channels.bus);
    }

    platform::Platform platform;
    platform.windows = &windows;
    platform.popup =
        notificationPopup ? static_cast<platform::PopupPanel*>(&*notificationPopup) : &*nativePopup;
    platform.tray = &tray;
    platform.keyStore = &keyStore;
    platform.opener = &opener;
    platform.files = &files;
    platform.accessibility = &accessibility;
    if (wayland) {
        platform.clipboard = &wayland->clipboard;
        platform.keyboard = &wayland->keyboard;
        platform.focusedApp = &wayland->focusedApp;
        platform.shortcuts = &wayland->shortcuts;
    } else {
        platform.clipboard = &x11->clipboard;
        platform.keyboard = &x11->keyboard;
        platform.focusedApp = &x11->focusedApp;
        platform.shortcuts = &x11->shortcuts;
    }
    platform.notifications = &notifications;
    platform.os = osInfo();
    AppCore core(paths, platform, channels);
    corePtr = &core;
    if (nativePopup)
        core.attachPopup(*nativePopup);
    registerUiCommands(channels.registry, channels.bus, *core.platform().windows);
    std::unique_ptr<wayland_backend::GnomeShortcuts> gnome;
    if (session.type == wayland_backend::SessionType::Wayland &&
        session.desktop == wayland_backend::Desktop::Gnome)
        gnome = std::make_unique<wayland_backend::GnomeShortcuts>(
            [text](const std::string& action) { return text(shortcutNameKey(action)); });
    wayland_backend::registerHotkeyDeliveryCommands(
        channels.registry,
        {std::make_shared<const wayland_backend::Session>(session),
         [&wayland] { return wayland ? wayland->shortcuts.status() : wayland_backend::PortalStatus{}; },
         gnome.get()},
        core.hotkeys());
    app::Autostart autostart(autostartDeps(paths, core, [&session] {
        return session.desktop == wayland_backend::Desktop::Gnome && !QtTray::hostAvailable();
    }));
    app::registerAutostartCommands(channels.registry, autostart);
    startCore(core);
    // Said where the user looks: started from a menu, a line on standard error reaches nobody.
    if (const auto& taken = instance.takenFolder())
        notifications.notify(
            hotkey::kNotificationTitle,
            core.translator().text("fallbacks.runtimeFolderTaken",
                                   nlohmann::json{{"folder", taken->path.toStdString()},
                                                  {"owner", SingleInstance::userName(taken->owner)}}));
    const QuitOnSignals quitOnSignals([] { QCoreApplication::exit(0); });

    QObject::connect(
        &instance, &SingleInstance::secondLaunch, [&core, &wayland](const QStringList& arguments) {
            if (wayland && !arguments.isEmpty() && arguments[0] == QLatin1String("action") &&
                wayland->keyboard.takeTerminalCopyEcho()) {
                kApp.info(
                    "ignored a hotkey action right after our own Ctrl+Shift+C (the compositor binds it)");
                return;
            }
            handleForwarded(core, arguments);
        });
    if (!o.forward.isEmpty())
        QTimer::singleShot(0, [&core, &o] { handleForwarded(core, o.forward); });

    // Without a tray host the icon shows nothing: after a grace period, show the main window instead.
    if (!QtTray::hostAvailable()) {
        QTimer::singleShot(kTrayHostWaitMs, [&core] {
            if (QtTray::hostAvailable())
                return;
            kTray.warn("no system tray available; showing the main window");
            core.platform().windows->show(platform::WindowLabel::Main);
        });
    }
    const int status = QApplication::exec();
    core.platform().clipboard->keepAfterExit();
    return status;
}

} // namespace

int runApplication(int argc, char** argv) {
    int exitCode = 2;
    const auto options = parse(argc, argv, exitCode);
    if (!options)
        return exitCode;
    if (!options->endpoints.isEmpty() && !loadEndpoints(options->endpoints))
        return 2;
    makeNewFilesPrivate();
    QCoreApplication::setApplicationName(QString::fromStdString(buildConfig().identifier));
    const Paths paths = options->dataDir.isEmpty() ? Paths::standard() : Paths::under(options->dataDir);

    if (options->serve) {
        QCoreApplication app(argc, argv);
        if (!paths.ensure()) {
            std::fprintf(stderr, "lumetra: cannot create the data folders\n");
            return 2;
        }
        return runServeMode(*options, paths);
    }
    // A later launch only hands its arguments to the running instance, before any application object or
    // display connection exists: the compositor starts `lumetra action …` on every hotkey press.
    if (SingleInstance::forwardToRunning(paths.config, options->forward))
        return 0;
    if (!linux_backend::graphicalSessionAvailable()) {
        std::fprintf(stderr, "lumetra: Lumetra needs a graphical session (no display could be opened)\n");
        return 1;
    }
    // The popup panel floats without taking the focus only on X11: on a Wayland session with XWayland the
    // core's own windows go there, as the view host's do (the Wayland back end keeps its own connection to
    // the compositor). Given as an argument, not in the environment, so nothing the core starts inherits it.
    std::vector<char*> arguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char xcb[] = "xcb";
    const auto session = wayland_backend::detectSession(QProcessEnvironment::systemEnvironment());
    if (session.type == wayland_backend::SessionType::Wayland && session.xDisplay &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && wayland_backend::xDisplayReachable()) {
        arguments.push_back(platformOption);
        arguments.push_back(xcb);
    }
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(count, arguments.data());
    QApplication::setQuitOnLastWindowClosed(false);
    if (!paths.ensure()) {
        std::fprintf(stderr, "lumetra: cannot create the data folders\n");
        return 2;
    }
    return runDesktop(*options, paths);
}

} // namespace lumetra::shell
