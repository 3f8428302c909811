#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QWidget;

// A question with two answers: an icon, a bold title, the text, "Cancel" (object name "cancel") and
// a confirming button filled with `confirmColour` (object name "confirm"). The dialog deletes itself
// when closed; the caller connects to accepted() and opens it.
QDialog *confirmationDialog(QWidget *parent, const QString &title, const QString &icon, const QString &text,
                            const QString &confirm, const QColor &confirmColour);
