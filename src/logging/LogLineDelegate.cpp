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
    cellWidth = std::max(1, metrics.maxWidth());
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

namespace {
// Every character before the combining marks has one cell's width in a monospace font (and no
// fallback font is needed for it), so the width of such a text is known without laying it out.
bool isSingleCellText(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}
} // namespace

void LogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, QColor(255, 255, 255, 10));

    // Every visible row is painted again whenever lines arrive, several times a second: the
    // texts are drawn at their baseline, and laid out for eliding only when they may not fit.
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const QRect area = option.rect.adjusted(leftPadding, 0, -leftPadding, 0);
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    painter->setPen(timeColour());
    painter->drawText(QPoint(area.left(), baseline), index.data(LogListModel::TimeTextRole).toString());

    const int left = area.left() + timeWidth;
    const int width = std::max(0, area.right() + 1 - left);
    const QString text = index.data(LogListModel::TextRole).toString();
    const qsizetype cutAt = index.data(LogListModel::CutAtRole).toLongLong();
    // A line cut for length keeps its mark in sight at the row's end; the text before it is
    // elided to what is left.
    const QString mark = cutAt >= 0 ? text.mid(cutAt) : QString();
    const int markWidth = mark.isEmpty() ? 0 : metrics.horizontalAdvance(mark);
    const int room = std::max(0, width - markWidth);
    const qsizetype whole = cutAt >= 0 ? cutAt : text.size();
    QString shown;
    if (whole * cellWidth <= room && isSingleCellText(QStringView(text).first(whole))) {
        shown = cutAt >= 0 ? text.first(whole) : text;
    } else {
        // Laying out a line of many kilobytes only to elide it costs far more than the row
        // shows: no more characters than could fill the room twice over are measured.
        const qsizetype fits = room / std::max(1, cellWidth / 2) + 2;
        shown = metrics.elidedText(text.left(std::min(fits, whole)), Qt::ElideRight, room);
    }
    painter->setPen(tagColour(index.data(LogListModel::TagRole).toString()));
    painter->setClipRect(QRect(left, option.rect.top(), width, option.rect.height()), Qt::IntersectClip);
    painter->drawText(QPoint(left, baseline), shown);
    if (!mark.isEmpty()) {
        painter->setPen(timeColour());
        painter->drawText(QPoint(left + metrics.horizontalAdvance(shown), baseline), mark);
    }
    painter->restore();
}
