#include "logging/LogLineDelegate.h"

#include "logging/LogListModel.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int leftPadding = 10;
}

LogLineDelegate::LogLineDelegate(const QFont &font, QObject *parent) : QStyledItemDelegate(parent), font(font)
{
    const QFontMetrics metrics(font);
    rowHeight = metrics.height() + 3;
    timeWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00.000  "));
}

QColor LogLineDelegate::tagColour(const QString &tag)
{
    static const QHash<QString, QColor> colours{
        {QStringLiteral("Socket"), QColor(0x7DD3FC)},   {QStringLiteral("Executor"), QColor(0xFDE68A)},
        {QStringLiteral("SerialPort"), QColor(0x86EFAC)}, {QStringLiteral("Presence"), QColor(0xF9A8D4)},
        {QStringLiteral("App"), QColor(0xC4B5FD)},      {QStringLiteral("BT"), QColor(0x93C5FD)},
        {QStringLiteral("USB"), QColor(0x5EEAD4)},      {QStringLiteral("TCP"), QColor(0xA5B4FC)},
        {QStringLiteral("Share"), QColor(0xFDBA74)},    {QStringLiteral("Hotkey"), QColor(0xA5B4FC)},
        {QStringLiteral("Config"), QColor(0xFCA5A5)},   {QStringLiteral("Logs"), QColor(0x94A3B8)},
    };
    return colours.value(tag, QColor(0xCBD5E1));
}

QColor LogLineDelegate::timeColour()
{
    return QColor(0x64748B);
}

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(timeWidth + 400, rowHeight);
}

void LogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, QColor(255, 255, 255, 10));

    painter->setFont(font);
    QRect area = option.rect.adjusted(leftPadding, 0, -leftPadding, 0);
    painter->setPen(timeColour());
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, index.data(LogListModel::TimeTextRole).toString());

    area.setLeft(area.left() + timeWidth);
    const QString text = index.data(LogListModel::TextRole).toString();
    const qsizetype cutAt = index.data(LogListModel::CutAtRole).toLongLong();
    const QFontMetrics metrics(font);
    // A line cut for length keeps its mark in sight at the row's end; the text before it is
    // elided to what is left.
    const QString mark = cutAt >= 0 ? text.mid(cutAt) : QString();
    const int markWidth = mark.isEmpty() ? 0 : metrics.horizontalAdvance(mark);
    const int room = std::max(0, area.width() - markWidth);
    // Laying out a line of many kilobytes only to elide it costs far more than the row shows:
    // no more characters than could fill the room twice over are measured.
    const qsizetype fits = room / std::max(1, metrics.averageCharWidth() / 2) + 2;
    const QString shown = text.left(std::min(fits, cutAt >= 0 ? cutAt : text.size()));
    const QString elided = metrics.elidedText(shown, Qt::ElideRight, room);
    painter->setPen(tagColour(index.data(LogListModel::TagRole).toString()));
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, elided);
    if (!mark.isEmpty()) {
        painter->setPen(timeColour());
        painter->drawText(area.adjusted(metrics.horizontalAdvance(elided), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          mark);
    }
    painter->restore();
}
