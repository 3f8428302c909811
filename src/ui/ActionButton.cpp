#include "ui/ActionButton.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

QPushButton *actionButton(const QString &text, const QString &icon, const QColor &fill, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(Metrics::buttonIconSize, Metrics::buttonIconSize));
    if (!icon.isEmpty())
        button->setIcon(MaterialIcons::icon(icon, fill.isValid() ? QColor(Qt::white) : QColor()));
    // Height, padding and corners come from the application's style sheet; a filled button only
    // changes its colours (its frame in the fill, so that it is as high as the others).
    if (fill.isValid()) {
        const QString faded = u"rgba(%1, %2, %3, 110)"_s.arg(fill.red()).arg(fill.green()).arg(fill.blue());
        // The keyboard's focus is a frame in the text colour, which stands out from the fill and
        // from the window around it.
        const QColor focus = (parent ? parent->palette() : button->palette()).color(QPalette::WindowText);
        button->setStyleSheet(u"QPushButton { background: %1; color: white; border-color: %1; }"
                              " QPushButton:hover { background: %2; border-color: %2; }"
                              " QPushButton:focus { border-color: %4; }"
                              " QPushButton:disabled { background: %3; border-color: transparent; }"_s.arg(
                                  fill.name(), fill.darker(115).name(), faded, focus.name()));
    }
    return button;
}
