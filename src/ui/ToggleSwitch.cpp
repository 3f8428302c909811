#include "ui/ToggleSwitch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(48, 28);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colours = palette();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    QColor trackColour = on ? colours.color(QPalette::Highlight) : colours.color(QPalette::Button);
    QColor knobColour = on ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::PlaceholderText);
    if (!isEnabled()) {
        trackColour.setAlphaF(0.4);
        knobColour.setAlphaF(0.4);
    }
    painter.setPen(on ? Qt::NoPen : QPen(colours.color(QPalette::PlaceholderText), 1.5));
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 8;
    const qreal x = on ? track.right() - 4 - knob : track.left() + 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knobColour);
    painter.drawEllipse(QRectF(x, track.top() + 4, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(colours.color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}
