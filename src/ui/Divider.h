#pragma once

#include <Qt>

class QFrame;
class QWidget;

// A thin plain line in the palette's Mid colour, between the parts of a screen or a dialog.
QFrame *divider(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal);
