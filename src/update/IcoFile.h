#pragma once

#include <QByteArray>

// A Windows icon file with one 32-bit image of `side` × `side` pixels, from straight (not
// premultiplied) RGBA rows, top row first. The AND mask is left empty: the alpha channel alone
// says what is transparent. Throws UpdateError when `rgba` is not 4 · side · side bytes.
QByteArray rgbaToIco(const QByteArray &rgba, int side);
