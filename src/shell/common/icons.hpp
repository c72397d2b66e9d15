#pragma once
// The application's images, drawn from the SVG sources in assets/ at the sizes desktops ask for.
#include <QIcon>
#include <QString>

namespace lumetra::shell {

// An icon drawn from an SVG resource at the usual tray and window sizes; empty when the resource is missing.
QIcon svgIcon(const QString& resourcePath);

// The application mark, for every window (and the one a desktop entry names).
QIcon applicationIcon();

} // namespace lumetra::shell
