#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

// The buttons of a screen's actions: an icon of the icon font and a text; filled with `fill` (white
// text and icon) when a colour is given, else in the palette's button colours.
QPushButton *actionButton(const QString &text, const QString &icon, const QColor &fill, QWidget *parent);
