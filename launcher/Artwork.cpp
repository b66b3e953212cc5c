#include "Artwork.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QResource>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace Artwork {

namespace {

// Every picture of the launcher is read here: the pixels as the window
// draws them, stored so at build time (resources/art/raw-pixels.cpp), with
// nothing to decode. Where the program's copy is aligned for 32-bit pixels
// the picture is drawn straight from it, else from a copy.
QPixmap Load(const QString& path, QSize size)
{
    const QResource file(path);
    const qsizetype row = qsizetype(size.width()) * 4;
    if (!file.isValid() || file.compressionAlgorithm() != QResource::NoCompression
        || file.size() != row * size.height())
        return {};
    const QImage::Format format = path.endsWith(QLatin1String(".argb32pm")) ? QImage::Format_ARGB32_Premultiplied
                                                                           : QImage::Format_RGB32;
    const QImage pixels(file.data(), size.width(), size.height(), row, format);
    if (reinterpret_cast<quintptr>(file.data()) % alignof(quint32) == 0)
        return QPixmap::fromImage(pixels, Qt::NoFormatConversion);
    return QPixmap::fromImage(pixels.copy(), Qt::NoFormatConversion);
}

// An icon of image files of known sizes, each read only when a size asks
// for it: at one device pixel per point the double sizes are never read.
class FileIconEngine : public QIconEngine {
public:
    struct Image {
        QSize size;
        QString path;
        QPixmap pixmap;  // null until read
    };

    explicit FileIconEngine(std::vector<Image> images) : m_images(std::move(images)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        Image& image = BestFor(size);
        if (image.pixmap.isNull())
            image.pixmap = Load(image.path, image.size);
        // A larger image is scaled down, never a smaller one up.
        const QSize target = actualSize(size, QIcon::Normal, QIcon::Off);
        if (image.pixmap.isNull() || image.pixmap.size() == target)
            return image.pixmap;
        return image.pixmap.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const QSize best = BestFor(size).size;
        return best.width() <= size.width() && best.height() <= size.height()
                   ? best
                   : best.scaled(size, Qt::KeepAspectRatio);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device()->devicePixelRatio();
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), pm);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const Image& image : m_images)
            sizes << image.size;
        return sizes;
    }

    QIconEngine* clone() const override { return new FileIconEngine(*this); }
    QString key() const override { return QStringLiteral("TorvaFileIconEngine"); }

private:
    // The smallest image that covers the size, else the largest one.
    Image& BestFor(const QSize& size)
    {
        auto area = [](const Image& i) { return i.size.width() * i.size.height(); };
        Image* best = nullptr;
        for (Image& image : m_images)
            if (image.size.width() >= size.width() && image.size.height() >= size.height()
                && (!best || area(image) < area(*best)))
                best = &image;
        if (best)
            return *best;
        return *std::max_element(m_images.begin(), m_images.end(),
                                 [&](const Image& a, const Image& b) { return area(a) < area(b); });
    }

    std::vector<Image> m_images;
};

QIcon IconOf(std::vector<FileIconEngine::Image> images) { return QIcon(new FileIconEngine(std::move(images))); }

} // namespace

// The double size is not named "@2x": Qt would read such a name as a device
// pixel ratio of its own.
QIcon Picture()
{
    return IconOf({{PictureSize, QStringLiteral(":/Image1.rgb32"), {}},
                   {PictureSize * 2, QStringLiteral(":/Image1-2x.rgb32"), {}}});
}

QIcon WindowIcon()
{
    return IconOf({{{16, 16}, QStringLiteral(":/icon16.argb32pm"), {}},
                   {{32, 32}, QStringLiteral(":/icon32.argb32pm"), {}},
                   {{64, 64}, QStringLiteral(":/icon64.argb32pm"), {}}});
}

QPixmap PixmapFor(const QIcon& icon, QSize size, const QWidget& widget)
{
    // Between 1 and 2 the icon scales its larger image down instead of
    // blowing the smaller one up.
    return icon.pixmap(size, widget.devicePixelRatio());
}

} // namespace Artwork
