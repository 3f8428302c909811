#pragma once

#include "app/Theme.h"

#include <QPalette>

class QToolButton;
class QWidget;

// Light and dark palettes, both derived from one deep-purple seed colour.
QPalette themePalette(ThemeMode mode);

// Applies the palette of the current theme to the whole application (Fusion style).
void applyTheme(ThemeMode mode);

// The title-bar switch: a sun in dark mode ("Light theme"), a moon in light mode ("Dark theme").
// It follows themeModeNotifier and flips it when pressed.
QToolButton *themeToggleButton(QWidget *parent = nullptr);
