#include "Artwork.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace Artwork {

namespace {

// Every picture of the launcher is read here. The format is known from the
// file's name and nothing is guessed: reading by name alone would load every
// installed image plugin to ask whether it knows the file.
QPixmap Load(const QString& path)
{
    QImageReader reader(path, path.endsWith(QLatin1String(".png")) ? QByteArrayLiteral("png") : QByteArrayLiteral("bmp"));
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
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
            image.pixmap = Load(image.path);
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
    return IconOf({{PictureSize, QStringLiteral(":/Image1.bmp"), {}},
                   {PictureSize * 2, QStringLiteral(":/Image1-2x.bmp"), {}}});
}

QIcon WindowIcon()
{
    return IconOf({{{16, 16}, QStringLiteral(":/icon16.png"), {}},
                   {{32, 32}, QStringLiteral(":/icon32.png"), {}},
                   {{64, 64}, QStringLiteral(":/icon64.png"), {}}});
}

QPixmap PixmapFor(const QIcon& icon, QSize size, const QWidget& widget)
{
    // Between 1 and 2 the icon scales its larger image down instead of
    // blowing the smaller one up.
    return icon.pixmap(size, widget.devicePixelRatio());
}

} // namespace Artwork
