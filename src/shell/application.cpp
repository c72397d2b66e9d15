#include "shell/application.hpp"

#include "core/base/build_config.hpp"

#include <QApplication>

namespace lumetra::shell {

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(buildConfig().productName));
    return 0;
}

} // namespace lumetra::shell
