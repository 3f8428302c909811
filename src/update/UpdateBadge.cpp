#include "update/UpdateBadge.h"

#include "update/IcoFile.h"
#include "update/UpdateTypes.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace {

constexpr int side = 64;

QImage decode(const QByteArray &png)
{
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        throw UpdateError(QStringLiteral("the image is not a readable PNG"));
    return image;
}

} // namespace

QByteArray drawUpdateBadge(const QByteArray &png)
{
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, side, side), decode(png));
        const QPointF centre(157.0 / 3.0, 157.0 / 3.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, 38.0 / 3.0, 38.0 / 3.0);
        painter.setBrush(QColor(0xE5, 0x39, 0x35));
        painter.drawEllipse(centre, 32.0 / 3.0, 32.0 / 3.0);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "PNG"))
        throw UpdateError(QStringLiteral("the badge could not be encoded"));
    return out;
}

QByteArray pngToIco(const QByteArray &png)
{
    const QImage image = decode(png).convertToFormat(QImage::Format_RGBA8888);
    if (image.width() != image.height())
        throw UpdateError(QStringLiteral("the image is %1 × %2, not square").arg(image.width()).arg(image.height()));
    const int width = image.width();
    QByteArray rgba;
    rgba.reserve(qsizetype(4) * width * width);
    for (int row = 0; row < width; ++row)
        rgba.append(reinterpret_cast<const char *>(image.constScanLine(row)), qsizetype(4) * width);
    return rgbaToIco(rgba, width);
}
