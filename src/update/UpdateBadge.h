#pragma once

#include <QByteArray>

// The tray icon with the update dot: the logo at 64 × 64 with a red dot in a white ring at its
// lower right. PNG in, PNG out; throws UpdateError when the image cannot be read.
QByteArray drawUpdateBadge(const QByteArray &png);

// A PNG of a square image as a Windows icon file (see rgbaToIco). Throws UpdateError when the
// image cannot be read or is not square.
QByteArray pngToIco(const QByteArray &png);
