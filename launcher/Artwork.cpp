#include "Artwork.h"

#include <QWidget>

namespace Artwork {

namespace {

// Every picture of the launcher is read here.
QPixmap Load(const QString& path) { return QPixmap(path); }

QIcon IconOf(std::initializer_list<const char*> paths)
{
    QIcon icon;
    for (const char* path : paths)
        icon.addPixmap(Load(QString::fromLatin1(path)));
    return icon;
}

} // namespace

// The double size is not named "@2x": Qt would read such a name as a device
// pixel ratio, and the icon would then pass it over at a ratio of 1.5.
QIcon Picture() { return IconOf({":/Image1.bmp", ":/Image1-2x.bmp"}); }

QIcon WindowIcon() { return IconOf({":/icon16.png", ":/icon32.png", ":/icon64.png"}); }

QPixmap PixmapFor(const QIcon& icon, QSize size, const QWidget& widget)
{
    // The icon scales its larger image down where the ratio lies between 1
    // and 2, instead of blowing the smaller one up.
    return icon.pixmap(size, widget.devicePixelRatio());
}

} // namespace Artwork
