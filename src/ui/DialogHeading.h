#pragma once

#include <QString>

class QHBoxLayout;
class QWidget;

// The first line of the bridge's dialogs: the dialog's icon (icon font) and its title in bold, so
// that a dialog names itself inside the window too, the same way in every dialog.
QHBoxLayout *dialogHeading(const QString &icon, const QString &title, QWidget *parent);
