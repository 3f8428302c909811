#include "update/IcoFile.h"

#include "update/UpdateTypes.h"

#include <QtEndian>

namespace {

void put16(QByteArray &out, int offset, quint16 value)
{
    qToLittleEndian(value, out.data() + offset);
}

void put32(QByteArray &out, int offset, quint32 value)
{
    qToLittleEndian(value, out.data() + offset);
}

} // namespace

QByteArray rgbaToIco(const QByteArray &rgba, int side)
{
    if (side < 1 || side > 4096 || rgba.size() != qsizetype(4) * side * side)
        throw UpdateError(QStringLiteral("an icon needs %1 × %1 RGBA pixels").arg(side));

    const quint32 colourBytes = quint32(4 * side * side);
    // One bit per pixel, each row padded to whole 32-bit words.
    const quint32 maskBytes = quint32(4 * ((side + 31) / 32) * side);
    const quint32 imageBytes = 40 + colourBytes + maskBytes;
    QByteArray out(22 + qsizetype(imageBytes), '\0');

    // Icon directory and its one entry.
    put16(out, 2, 1);
    put16(out, 4, 1);
    out[6] = char(side < 256 ? side : 0);
    out[7] = char(side < 256 ? side : 0);
    put16(out, 10, 1);
    put16(out, 12, 32);
    put32(out, 14, imageBytes);
    put32(out, 18, 22);

    // Bitmap header: the height counts the colour rows and the mask rows.
    put32(out, 22, 40);
    put32(out, 26, quint32(side));
    put32(out, 30, quint32(2 * side));
    put16(out, 34, 1);
    put16(out, 36, 32);
    put32(out, 42, colourBytes);

    // Bottom row first, each pixel as blue, green, red, alpha.
    char *pixel = out.data() + 62;
    for (int row = side - 1; row >= 0; --row) {
        const char *source = rgba.constData() + qsizetype(row) * side * 4;
        for (int column = 0; column < side; ++column, source += 4, pixel += 4) {
            pixel[0] = source[2];
            pixel[1] = source[1];
            pixel[2] = source[0];
            pixel[3] = source[3];
        }
    }
    return out;
}
