#include "logging/LogViewerIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace {
// Draws on a 24 × 24 grid scaled to the requested size.
class LineArtEngine : public QIconEngine
{
public:
    LineArtEngine(LogViewerIcons::Kind kind, const QColor &colour) : kind(kind), colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor ink = colour;
        if (mode == QIcon::Disabled)
            ink.setAlphaF(0.35);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        QPen pen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        using K = LogViewerIcons::Kind;
        switch (kind) {
        case K::Pause:
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
            painter->drawRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
            break;
        case K::Play: {
            QPainterPath triangle;
            triangle.moveTo(8, 5);
            triangle.lineTo(19, 12);
            triangle.lineTo(8, 19);
            triangle.closeSubpath();
            painter->setBrush(ink);
            painter->drawPath(triangle);
            break;
        }
        case K::FollowTail:
            // Lines resting on a floor: aligned to the bottom.
            painter->drawLine(QPointF(4, 20), QPointF(20, 20));
            painter->drawLine(QPointF(12, 4), QPointF(12, 15));
            painter->drawLine(QPointF(8, 11.5), QPointF(12, 15.5));
            painter->drawLine(QPointF(16, 11.5), QPointF(12, 15.5));
            break;
        case K::NotFollowing: {
            // An open padlock.
            painter->drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
            QPainterPath shackle;
            shackle.moveTo(8, 11);
            shackle.lineTo(8, 7.5);
            shackle.arcTo(QRectF(8, 3, 8, 8), 180, -180);
            shackle.lineTo(16, 6.5);
            painter->drawPath(shackle);
            break;
        }
        case K::Copy:
            painter->drawRoundedRect(QRectF(9, 9, 11, 12), 2, 2);
            painter->drawPolyline(QPolygonF({QPointF(15, 5.5), QPointF(15, 4), QPointF(4, 4), QPointF(4, 15.5),
                                             QPointF(5.5, 15.5)}));
            break;
        case K::Clear:
            // A bin.
            painter->drawLine(QPointF(4, 7), QPointF(20, 7));
            painter->drawPolyline(QPolygonF({QPointF(9, 7), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(15, 7)}));
            painter->drawPolyline(QPolygonF({QPointF(6, 7), QPointF(7, 20), QPointF(17, 20), QPointF(18, 7)}));
            painter->drawLine(QPointF(10.5, 11), QPointF(10.5, 16.5));
            painter->drawLine(QPointF(13.5, 11), QPointF(13.5, 16.5));
            break;
        case K::Search:
            painter->drawEllipse(QRectF(4, 4, 11, 11));
            painter->drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
            break;
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return image;
    }

    QIconEngine *clone() const override { return new LineArtEngine(kind, colour); }

private:
    LogViewerIcons::Kind kind;
    QColor colour;
};
} // namespace

QIcon LogViewerIcons::icon(Kind kind, const QColor &colour)
{
    return QIcon(new LineArtEngine(kind, colour));
}
