#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

class QWidget;

// The launcher's pictures, each held at its size and at twice its size so
// that screens of more than one device pixel per point get sharp images.
namespace Artwork {

// The main window's picture.
inline constexpr QSize PictureSize{124, 250};
QIcon Picture();

// The window icon: 16 and 32 pixels and their doubles.
QIcon WindowIcon();

// The image of an icon for a widget: its size in points, drawn at the
// device pixel ratio of the widget's window.
QPixmap PixmapFor(const QIcon& icon, QSize size, const QWidget& widget);

} // namespace Artwork
