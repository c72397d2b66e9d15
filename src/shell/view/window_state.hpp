#pragma once
// Size and position of the main and logs windows: kept in .window-state.json (the popup is never saved), and
// kept inside the screen's work area when they are shown.
#include <QJsonObject>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

namespace lumetra::shell {

class WindowStateFile {
public:
    explicit WindowStateFile(QString path) : path_(std::move(path)) {}
    std::optional<QRect> load(const QString& label) const;
    // Merges one window's geometry into the file; false when it cannot be written.
    bool save(const QString& label, const QRect& geometry) const;

private:
    QJsonObject read() const;
    QString path_;
};

// The client geometry that keeps a window and its frame inside a screen's work area: the size capped to what
// fits (never below the minimum), then moved in so the frame's top-left corner is visible first.
QRect fitToWorkArea(const QRect& client, const QMargins& frame, const QRect& workArea, const QSize& minimum);

// Keeps a window with its frame inside its screen's work area each time it is shown. The frame is known only
// once the window manager has framed the window: until the window fits with it, each move or resize after the
// show fits it again.
class WorkAreaFit : public QObject {
public:
    explicit WorkAreaFit(QWidget* window);
    // Call while the window is hidden, just before showing it.
    void beforeShow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // False when the window already fits.
    bool fit();

    QWidget* window_;
    bool armed_ = false;
};

} // namespace lumetra::shell
