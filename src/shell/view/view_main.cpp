// lumetra-view: the windows and their web pages, in a process of their own so that the core never loads the
// web engine. Only the core starts it: lumetra-view --view-host SOCKET [--data-dir DIR] [--page-release-ms
// N].
#include "core/base/build_config.hpp"
#include "shell/common/paths.hpp"
#include "shell/view/view_host.hpp"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace lumetra;
    QString socketName;
    QString dataDir;
    int releaseMs = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "--view-host") == 0) {
            socketName = QString::fromLocal8Bit(argv[++i]);
        } else if (hasValue && std::strcmp(argv[i], "--data-dir") == 0) {
            dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (hasValue && std::strcmp(argv[i], "--page-release-ms") == 0) {
            releaseMs = QString::fromLocal8Bit(argv[++i]).toInt();
        } else {
            socketName.clear();
            break;
        }
    }
    if (socketName.isEmpty()) {
        std::fputs("lumetra-view holds the windows of Lumetra and is started by it: run lumetra\n", stderr);
        return 2;
    }
    // QtWebEngine refuses to run as root with its sandbox; only then is it turned off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox");
    shell::makeNewFilesPrivate();
    QCoreApplication::setApplicationName(QString::fromStdString(buildConfig().identifier));
    const shell::Paths paths = dataDir.isEmpty() ? shell::Paths::standard() : shell::Paths::under(dataDir);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return shell::runViewHost(socketName, paths, std::chrono::milliseconds(releaseMs));
}
