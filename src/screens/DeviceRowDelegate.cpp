#include "screens/DeviceRowDelegate.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"

#include <QPainter>

void DeviceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool chosen = index.data(SelectedRole).toBool();
    const QRect row = option.rect.adjusted(6, 2, -6, -2);
    const QPalette &colours = option.palette;
    if (chosen) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colours.color(QPalette::Highlight));
        painter->drawRoundedRect(row, Metrics::cornerRadius, Metrics::cornerRadius);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colours.color(QPalette::AlternateBase));
        painter->drawRoundedRect(row, Metrics::cornerRadius, Metrics::cornerRadius);
    }
    const QColor ink = chosen ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Text);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(chosen ? ink : colours.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), Metrics::cornerRadius, Metrics::cornerRadius);
    }
    const QRect iconRect(row.left() + 10, row.center().y() - 11, 22, 22);
    MaterialIcons::icon(index.data(Qt::DecorationRole).toString(), ink).paint(painter, iconRect);

    const QRect dotRect(row.right() - 12 - dotSize, row.center().y() - dotSize / 2, dotSize, dotSize);
    painter->setPen(chosen ? QPen(ink, 1.5) : Qt::NoPen);
    painter->setBrush(index.data(DotColourRole).value<QColor>());
    painter->drawEllipse(dotRect);

    const QRect textRect(iconRect.right() + 12, row.top(), dotRect.left() - iconRect.right() - 24, row.height());
    painter->setPen(ink);
    painter->setFont(option.font);
    const QString name =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
    painter->restore();
}
