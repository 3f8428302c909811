#pragma once

#include <QIcon>
#include <QWidget>

// One entry of the add-device menu: a 20-pixel icon, a small gap and a label. Put it in a menu
// through a QWidgetAction.
class DeviceMenuItem : public QWidget
{
    Q_OBJECT
public:
    DeviceMenuItem(const QIcon &icon, const QString &label, QWidget *parent = nullptr);

    static constexpr int iconSize = 20;
    static constexpr int gap = 12;
};
