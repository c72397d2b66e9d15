#include "shell/common/icons.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The images live in a resource of this static library, which must be registered by name.
static void registerImages() {
    Q_INIT_RESOURCE(assets);
}

namespace lumetra::shell {

QIcon svgIcon(const QString& resourcePath) {
    static const bool registered = (registerImages(), true);
    (void)registered;
    QSvgRenderer renderer(resourcePath);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    // Drawn at each size rather than scaled from one bitmap, so small tray slots stay sharp.
    for (int size : {16, 22, 24, 32, 44, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon applicationIcon() {
    static const QIcon icon = svgIcon(QStringLiteral(":/assets/icons/lumetra.svg"));
    return icon;
}

} // namespace lumetra::shell
