#include "shell/qt_tray.hpp"

#include "shell/common/icons.hpp"

namespace lumetra::shell {

namespace {
QString imagePath(platform::TrayImage image) {
    switch (image) {
    case platform::TrayImage::Hourglass:
        return QStringLiteral(":/assets/tray/hourglass.svg");
    case platform::TrayImage::Check:
        return QStringLiteral(":/assets/tray/check.svg");
    case platform::TrayImage::Cross:
        return QStringLiteral(":/assets/tray/cross.svg");
    case platform::TrayImage::Mark:
        break;
    }
    return QStringLiteral(":/assets/tray/mark.svg");
}
} // namespace

QIcon trayIcon(platform::TrayImage image) {
    // A light glyph on the brand's filled square: X11 panels do not tint mask icons, and a one-colour glyph
    // vanishes on a panel of its own colour, light or dark.
    return svgIcon(imagePath(image));
}

QtTray::QtTray() : menu_(std::make_unique<QMenu>()) {
    icon_.setIcon(trayIcon(platform::TrayImage::Mark));
    icon_.setContextMenu(menu_.get());
    icon_.show();
}

QtTray::~QtTray() {
    icon_.hide();
}

void QtTray::setImage(platform::TrayImage image) {
    // Every correction changes the image two or three times: each is drawn once, at every size, and reused.
    auto it = images_.find(image);
    if (it == images_.end())
        it = images_.emplace(image, trayIcon(image)).first;
    icon_.setIcon(it->second);
}

void QtTray::setTooltip(const std::string& text) {
    icon_.setToolTip(QString::fromStdString(text));
}

void QtTray::setMenu(const std::vector<platform::TrayMenuEntry>& entries) {
    auto menu = std::make_unique<QMenu>();
    std::map<std::string, QAction*> actions;
    for (const auto& entry : entries) {
        if (entry.separator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.text));
        const std::string id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (onChoice)
                onChoice(id);
        });
        actions[id] = action;
    }
    icon_.setContextMenu(menu.get());
    // The old menu may be the one whose action is running right now.
    menu_.release()->deleteLater();
    menu_ = std::move(menu);
    actions_ = std::move(actions);
}

void QtTray::setItemText(const std::string& id, const std::string& text) {
    auto it = actions_.find(id);
    if (it != actions_.end())
        it->second->setText(QString::fromStdString(text));
}

} // namespace lumetra::shell
