#include "ui/ButtonSpinner.h"

#include "ui/BusyIndicator.h"
#include "ui/Metrics.h"

#include <QPushButton>
#include <QTimer>

ButtonSpinner::ButtonSpinner(QPushButton *button, QIcon idle)
    : QObject(button), button(button), idle(std::move(idle)), timer(new QTimer(this))
{
    timer->setInterval(40);
    connect(timer, &QTimer::timeout, this, &ButtonSpinner::_turn);
    button->setIcon(this->idle);
    button->setProperty("busy", false);
}

void ButtonSpinner::setBusy(bool on)
{
    if (!button)
        return;
    button->setEnabled(!on);
    if (on == busy)
        return;
    busy = on;
    button->setProperty("busy", on);
    if (on) {
        angle = 0;
        _turn();
        timer->start();
    } else {
        timer->stop();
        button->setIcon(idle);
    }
}

void ButtonSpinner::_turn()
{
    if (!button)
        return;
    const QColor ink = button->palette().color(QPalette::Disabled, QPalette::ButtonText);
    button->setIcon(QIcon(BusyIndicator::frame(Metrics::buttonIconSize * 2, angle, ink)));
    angle = (angle + 12) % 360;
}
