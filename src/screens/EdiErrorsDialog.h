#pragma once

#include "edi/EdiFolderWatcher.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

// What the error list of one EDI device reads and does.
struct EdiErrorsSource
{
    QString deviceName; // the device's raw_name, or "EDI Folder"
    QString root;       // the device's folder: trimmed, absolute, normalised
    // The stored failures, newest first; a throw is shown in place of the list.
    std::function<QList<QVariantMap>()> loadRows;
    // Failing files still in the folder.
    std::function<int()> failingFiles;
    // When a failing path is tried next; absent when it is not failing.
    std::function<std::optional<EdiNextAttempt>(const QString &path)> nextAttempt;
    // Clears the failure state of the device's failing files and runs a pass.
    std::function<QCoro::Task<void>()> retryNow;
    int maxRefusals = EdiFolderWatcher::maxRefusals;
};

// The stored failures of one EDI device's files, newest first, with the time each failing file
// is tried next; an entry can be copied and all failing files sent again at once. The rows are
// reloaded every 3 s; the count and the next-try countdowns are read live every second.
class EdiErrorsDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int rowsHeight = 480;

    EdiErrorsDialog(EdiErrorsSource source, QWidget *parent = nullptr);
    ~EdiErrorsDialog() override;

    // The local time; tests move it.
    std::function<QDateTime()> now;

    // "dd.MM HH:mm:ss" of an ISO 8601 time, else the text itself.
    static QString _when(const QString &at);
    // The row's path relative to the device's folder when it lies inside it, else its file name.
    static QString _where(const QVariantMap &row, const QString &root);
    // The next-try line of a failing file; absent when there is none to show.
    static std::optional<QString> _next(const std::optional<EdiNextAttempt> &next, const QDateTime &now);
    // "{place} — {time}\n{message}", what Copy puts on the clipboard.
    static QString copyText(const QVariantMap &row, const QString &root);

    // One second of the dialog: redraws, and reloads the rows every third time.
    void _tick();
    void _reload();
    QCoro::Task<void> _sendAgain();

Q_SIGNALS:
    // The dialog is closing for good (it deletes itself when closed).
    void gone();

private:
    void _redraw();
    void _buildRows();

    EdiErrorsSource source;
    QList<QVariantMap> rows;
    std::optional<QString> loadError;
    bool loaded = false;
    bool sending = false;
    int ticks = 0;
    QTimer *timer;

    QStackedLayout *pages;
    QLabel *messageLabel; // the load failure, or "No errors."
    QWidget *rowsHolder;
    QVBoxLayout *rowsLayout;
    QList<QPair<QString, QLabel *>> nextLines; // path -> its next-try line
    QLabel *countLabel;
    QPushButton *sendAgain;
};

// Shows the error list over `parent` and completes when it has been closed.
QCoro::Task<void> showEdiErrorsDialog(QWidget *parent, EdiErrorsSource source);
