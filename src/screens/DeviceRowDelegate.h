#pragma once

#include <QStyledItemDelegate>

// One row of the home screen's device list: the kind's icon, the name cut with an ellipsis, and
// the state dot. The selected row is filled with the theme's accent; the row the keyboard is on
// (while the list has the focus) is framed, so that the arrow keys show where they are.
class DeviceRowDelegate : public QStyledItemDelegate
{
public:
    // What a row carries besides its name (DisplayRole) and its kind's icon name (DecorationRole).
    enum Role { SerialRole = Qt::UserRole + 1, DotColourRole, SelectedRole };

    static constexpr int dotSize = 12;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(200, 44); }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
