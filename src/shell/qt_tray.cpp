#include "shell/qt_tray.hpp"

#include <QIcon>

// The tray images live in a resource of this static library, which must be registered by name.
static void registerTrayImages() { Q_INIT_RESOURCE(assets); }

namespace lumetra::shell {

namespace {
QString imagePath(platform::TrayImage image) {
    switch (image) {
    case platform::TrayImage::Hourglass:
        return QStringLiteral(":/assets/tray/hourglass.png");
    case platform::TrayImage::Check:
        return QStringLiteral(":/assets/tray/check.png");
    case platform::TrayImage::Cross:
        return QStringLiteral(":/assets/tray/cross.png");
    case platform::TrayImage::Mark:
        break;
    }
    return QStringLiteral(":/assets/tray/mark.png");
}
} // namespace

QtTray::QtTray() : menu_(std::make_unique<QMenu>()) {
    registerTrayImages();
    QIcon mark(imagePath(platform::TrayImage::Mark));
    mark.setIsMask(true); // single-colour: the desktop may tint it
    icon_.setIcon(mark);
    icon_.setContextMenu(menu_.get());
    icon_.show();
}

QtTray::~QtTray() { icon_.hide(); }

void QtTray::setImage(platform::TrayImage image) {
    QIcon icon(imagePath(image));
    icon.setIsMask(true);
    icon_.setIcon(icon);
}

void QtTray::setTooltip(const std::string& text) { icon_.setToolTip(QString::fromStdString(text)); }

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
