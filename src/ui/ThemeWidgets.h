#pragma once

#include "ui/Theme.h"

#include <QPalette>

class QToolButton;
class QWidget;

// Light and dark palettes, both derived from one deep-purple seed colour. Highlight is the accent
// (see themeAccent), Mid the colour of frames and divider lines.
QPalette themePalette(ThemeMode mode);

// The one accent of the bridge's windows: the filled button that confirms, the chosen row of a
// list, a switch that is on, the focused field's frame. `onFill` is text and icons on it.
struct AccentColours
{
    QColor fill;
    QColor onFill;
};
AccentColours themeAccent(ThemeMode mode);

// Colours of states, the same in both themes: a device that answers or a command that went
// through (ok), one that does not or a destructive action (danger), something to look at (warning).
QColor statusOk();
QColor statusDanger();
QColor statusWarning();

// The colours of error texts and error boxes, which the palette has no role for.
struct ErrorColours
{
    QColor text;        // a validation message on the window background
    QColor container;   // an error box's background
    QColor onContainer; // text and icon inside an error box
};
ErrorColours themeErrorColours(ThemeMode mode);

// The style sheet that gives every text field, drop-down and button of the application the same
// height, padding, frame and corners (ui/Metrics.h) in the colours of `mode`. A push button with
// the property "primary" set to true is the screen's main action, filled with the accent; one with
// "dropDown" set to true opens a menu of choices and looks like a drop-down (it pops the menu up
// itself: a menu set on the button would bring Qt's menu indicator, which loses the padding).
QString themeStyleSheet(ThemeMode mode);

// Applies the palette and style sheet of the current theme to the whole application (Fusion style).
void applyTheme(ThemeMode mode);

// The title-bar switch: a sun in dark mode ("Light theme"), a moon in light mode ("Dark theme").
// It follows themeModeNotifier and flips it when pressed.
QToolButton *themeToggleButton(QWidget *parent = nullptr);
