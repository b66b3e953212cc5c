// Turns a picture into the pixels the launcher draws from, so that it has
// nothing to decode at start-up: 32-bit words in the machine's byte order,
// row after row, no header (the launcher knows each picture's size). An
// output name ending in ".argb32pm" keeps transparency (premultiplied);
// ".rgb32" is for opaque pictures.
// Usage: raw-pixels IN OUT

#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const QString outName = QString::fromLocal8Bit(argv[2]);
    image = image.convertToFormat(outName.endsWith(QLatin1String(".argb32pm")) ? QImage::Format_ARGB32_Premultiplied
                                                                               : QImage::Format_RGB32);
    QFile out(outName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    const qsizetype row = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        if (out.write(reinterpret_cast<const char*>(image.constScanLine(y)), row) != row) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    return out.flush() ? 0 : 1;
}
