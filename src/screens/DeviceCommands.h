#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

class HomeController;
class QDialog;
class QWidget;

// The commands the home screen sends to a fiscal device on the user's behalf, "Test print" and
// "Device info", and how their outcomes are shown: a message in the screen's message pane, the
// device information in a dialog. One of each runs per device at a time: a second press while the
// first waits for a slow device sends nothing (three impatient clicks must not print three
// receipts).
class DeviceCommands : public QObject
{
    Q_OBJECT
public:
    // `screen` is where the outcomes show (its window's message pane, dialogs over it).
    DeviceCommands(HomeController &home, QWidget *screen);

    enum class Command { testPrint, deviceInfo };

    // Runs the test print and shows "{name}: {status}", green for "OK", else red and followed by
    // why (CommandResults::failureText). Nothing while a test print of the device runs.
    QCoro::Task<> testPrint(DeviceRecord record);
    // Runs the diagnostic request under a progress dialog and shows the answer. Nothing while a
    // request of the device runs.
    QCoro::Task<> deviceInfo(DeviceRecord record);

    bool isRunning(const QString &serialId, Command command) const;
    // The message of the device's last command that did not end "OK", while no later one did;
    // empty otherwise.
    QString lastFailure(const QString &serialId) const { return failures.value(serialId); }

    // The dialog "Device Info: {name}" with the text (or "(no response)"), not yet shown.
    static QDialog *deviceInfoDialog(QWidget *parent, const QString &name, const QString &text);

    // The device's printer_name, else its raw_name, else `fallback`.
    static QString nameOr(const DeviceRecord &record, const QString &fallback);

Q_SIGNALS:
    // A command started or ended.
    void changed();

private:
    void _started(const QString &serialId, Command command);
    void _ended(const QString &serialId, Command command, const CommandResult &result);

    QPointer<HomeController> home;
    QSet<QString> running[2]; // serial ids, by command
    QHash<QString, QString> failures; // serial id -> message
    QPointer<QWidget> screen;
};
