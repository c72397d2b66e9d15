#include "shell/view/window_state.hpp"

#include "core/base/log.hpp"

#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace lumetra::shell {

QJsonObject WindowStateFile::read() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QRect> WindowStateFile::load(const QString& label) const {
    const QJsonObject entry = read().value(label).toObject();
    if (!entry.contains(QStringLiteral("width")) || !entry.contains(QStringLiteral("height")))
        return std::nullopt;
    const QRect rect(entry.value(QStringLiteral("x")).toInt(), entry.value(QStringLiteral("y")).toInt(),
                     entry.value(QStringLiteral("width")).toInt(),
                     entry.value(QStringLiteral("height")).toInt());
    if (rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    return rect;
}

bool WindowStateFile::save(const QString& label, const QRect& geometry) const {
    QJsonObject all = read();
    all.insert(label, QJsonObject{{QStringLiteral("x"), geometry.x()},
                                  {QStringLiteral("y"), geometry.y()},
                                  {QStringLiteral("width"), geometry.width()},
                                  {QStringLiteral("height"), geometry.height()}});
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(all).toJson(QJsonDocument::Indented));
    return file.commit();
}

QRect fitToWorkArea(const QRect& client, const QMargins& frame, const QRect& workArea, const QSize& minimum) {
    const QSize room = workArea.size().shrunkBy(frame);
    const QSize size(std::max(std::min(client.width(), room.width()), minimum.width()),
                     std::max(std::min(client.height(), room.height()), minimum.height()));
    // The right and bottom edges first, so a window larger than the room keeps its title bar on screen.
    int x = std::min(client.x(), workArea.right() - frame.right() - size.width() + 1);
    int y = std::min(client.y(), workArea.bottom() - frame.bottom() - size.height() + 1);
    x = std::max(x, workArea.left() + frame.left());
    y = std::max(y, workArea.top() + frame.top());
    return {QPoint(x, y), size};
}

namespace {
const Logger kLog("window");
} // namespace

WorkAreaFit::WorkAreaFit(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

void WorkAreaFit::beforeShow() {
    fit();
    armed_ = true;
}

bool WorkAreaFit::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Hide)
        armed_ = false;
    // Until the window manager has framed and placed the window, and it fits with its frame.
    else if (armed_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
             window_->windowHandle() && !window_->windowHandle()->frameMargins().isNull())
        armed_ = fit();
    return false;
}

bool WorkAreaFit::fit() {
    QScreen* screen = window_->screen();
    if (!screen)
        return false;
    // From the window itself: the widget's copy of the frame is taken at a move and may predate the frame.
    const QMargins frame = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
    const QRect client = window_->geometry();
    const QRect fitted = fitToWorkArea(client, frame, screen->availableGeometry(), window_->minimumSize());
    if (fitted == client)
        return false;
    kLog.info("fitted to the work area: " + std::to_string(fitted.width()) + "x" +
              std::to_string(fitted.height()));
    window_->resize(fitted.size());
    // A window never placed is left to the window manager's placement; a placed one goes by its frame's
    // corner, which is what a window manager places.
    if (window_->isVisible() || window_->testAttribute(Qt::WA_Moved))
        window_->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
    return true;
}

} // namespace lumetra::shell
