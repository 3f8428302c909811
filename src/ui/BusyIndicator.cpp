#include "ui/BusyIndicator.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(int diameter, QWidget *parent)
    : QWidget(parent), diameter(diameter), timer(new QTimer(this))
{
    timer->setInterval(40);
    connect(timer, &QTimer::timeout, this, [this] {
        angle = (angle + 12) % 360;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BusyIndicator::sizeHint() const
{
    return QSize(diameter, diameter);
}

QPixmap BusyIndicator::frame(int diameter, int angle, const QColor &colour)
{
    QPixmap pixmap(diameter, diameter);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, diameter / 10.0);
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(pen / 2, pen / 2, diameter - pen, diameter - pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise.
    painter.drawArc(box, -angle * 16, 270 * 16);
    return pixmap;
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int side = qMin(width(), height());
    const QPixmap picture = frame(side, angle, palette().color(QPalette::Highlight));
    painter.drawPixmap((width() - side) / 2, (height() - side) / 2, picture);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer->stop();
}
