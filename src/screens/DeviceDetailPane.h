#pragma once

#include "common/Records.h"

#include <QWidget>

#include <optional>

class HomeController;
class QLabel;
class QPushButton;

// The home screen's right pane for one device: its name, its pictures, the information rows of
// what the bridge knows about it, and the bar of its actions. Without a device it asks the user to
// select one (and, in an account without devices, offers "Add Device"). The pane is made anew for
// every redraw; its buttons only ask, the home screen acts.
class DeviceDetailPane : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The device editor is there: "Edit" (and the empty account's "Add Device") can be used.
        bool canEdit = true;
        // A test print or a device information request of the device is running: its button
        // shows that it works and cannot be pressed.
        bool printing = false;
        bool readingInfo = false;
        // The message of the device's last command that failed, shown with the reason it is red.
        QString lastFailure;
    };

    DeviceDetailPane(HomeController &home, const std::optional<DeviceRecord> &record, Options options,
                     QWidget *parent = nullptr);

Q_SIGNALS:
    void testPrintRequested(const DeviceRecord &record);
    void deviceInfoRequested(const DeviceRecord &record);
    void ediErrorsRequested(const DeviceRecord &record);
    void editRequested(const DeviceRecord &record);
    void deleteRequested(const DeviceRecord &record);
    // The empty account's "Add Device": the kinds' menu opens under `anchor`.
    void addDeviceRequested(QWidget *anchor);

private:
    // One row of the information box: the bold label and its value, a dot row with the dot after
    // the value. The box puts the labels in one column and the values in the next.
    struct InfoRow
    {
        QLabel *label;
        QWidget *value;
    };
    static InfoRow _infoRow(const QString &label, const QString &value);
    static InfoRow _infoRowDot(const QString &label, bool yes);

    void _buildEmpty(bool accountEmpty, Options options);
    void _buildDevice(HomeController &home, const DeviceRecord &record, Options options);
    QWidget *_buildInfoBox(HomeController &home, const DeviceRecord &record);
    // The rows that tell where the device is: line and speed, network address, folder or printer.
    static QList<InfoRow> _targetRows(const DeviceRecord &record);
};
