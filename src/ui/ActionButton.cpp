#include "ui/ActionButton.h"

#include "ui/MaterialIcons.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

QPushButton *actionButton(const QString &text, const QString &icon, const QColor &fill, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty())
        button->setIcon(MaterialIcons::icon(icon, fill.isValid() ? QColor(Qt::white) : QColor()));
    if (fill.isValid())
        button->setStyleSheet(u"QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                              " padding: 7px 16px; } QPushButton:hover { background: %2; }"_s.arg(
                                  fill.name(), fill.darker(115).name()));
    else
        button->setStyleSheet(u"QPushButton { padding: 7px 16px; }"_s);
    return button;
}
