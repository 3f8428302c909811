#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The screens' icons: glyphs of the Material Design icon font, which the program carries inside
// itself. Icons follow the palette's text colour unless a colour is given.
namespace MaterialIcons {

// The glyph's code point for a name ("print", "wifi_off", …), or 0 for a name the program does
// not use.
char32_t codePoint(const QString &name);

// The icon `name` in `colour` (invalid: the palette's text colour at the time of painting).
QIcon icon(const QString &name, const QColor &colour = QColor());
QPixmap pixmap(const QString &name, int size, const QColor &colour);

// The font's family name once it is loaded; empty when the font could not be loaded (icons are
// then blank).
QString family();

} // namespace MaterialIcons
