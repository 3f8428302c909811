#pragma once

#include "ui/Theme.h"

#include <QPalette>

class QToolButton;
class QWidget;

// Light and dark palettes, both derived from one deep-purple seed colour.
QPalette themePalette(ThemeMode mode);

// The colours of error texts and error boxes, which the palette has no role for.
struct ErrorColours
{
    QColor text;        // a validation message on the window background
    QColor container;   // an error box's background
    QColor onContainer; // text and icon inside an error box
};
ErrorColours themeErrorColours(ThemeMode mode);

// Applies the palette of the current theme to the whole application (Fusion style).
void applyTheme(ThemeMode mode);

// The title-bar switch: a sun in dark mode ("Light theme"), a moon in light mode ("Dark theme").
// It follows themeModeNotifier and flips it when pressed.
QToolButton *themeToggleButton(QWidget *parent = nullptr);
