#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class HomeController;
class QDialog;
class QWidget;

// The commands the home screen sends to a fiscal device on the user's behalf, "Test print" and
// "Device info", and how their outcomes are shown: a message in the screen's message pane, the
// device information in a dialog.
class DeviceCommands : public QObject
{
    Q_OBJECT
public:
    // `screen` is where the outcomes show (its window's message pane, dialogs over it).
    DeviceCommands(HomeController &home, QWidget *screen);

    // Runs the test print and shows "{name}: {status}", green for "OK", else red.
    QCoro::Task<> testPrint(DeviceRecord record);
    // Runs the diagnostic request under a progress dialog and shows the answer.
    QCoro::Task<> deviceInfo(DeviceRecord record);

    // The dialog "Device Info: {name}" with the text (or "(no response)"), not yet shown.
    static QDialog *deviceInfoDialog(QWidget *parent, const QString &name, const QString &text);

    // The device's printer_name, else its raw_name, else `fallback`.
    static QString nameOr(const DeviceRecord &record, const QString &fallback);

private:
    QPointer<HomeController> home;
    QPointer<QWidget> screen;
};
