#pragma once

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

// Paints one log line: its time in grey in a column of fixed width, then its text in the colour
// of its tag, in a monospace font. Every row has the same height.
class LogLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit LogLineDelegate(const QFont &font, QObject *parent = nullptr);

    // The colour of a tag's lines and chip; unknown tags and untagged lines get the default.
    static QColor tagColour(const QString &tag);
    static QColor timeColour();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QFont font;
    int rowHeight;
    int timeWidth; // "00:00:00.000" and the two blanks after it
    int cellWidth; // the widest character of the font (all are as wide in a monospace font)
};
