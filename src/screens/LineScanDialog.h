#pragma once

#include "prober/DeviceProber.h"
#include "prober/ProbeResult.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// "Scan serial lines": runs the device prober over the free serial lines from the moment it
// opens and shows, live, the attempt in hand and what was found. A recognised device offers
// "Add", which stops the scan and closes the dialog with that result; "Stop" ends the scan and
// keeps what was found, "Rescan" starts over, "Close" closes it with nothing. While a scan runs
// the dialog cannot be closed by any other way (Escape, the window's close button, a click
// beside it), so no line is left open behind it.
class LineScanDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int contentWidth = 460;

    // `lines` to probe; `leaveOut`: the lines configured devices use, which are never opened.
    LineScanDialog(QStringList lines, QSet<QString> leaveOut, ProberTimings timings = {}, QWidget *parent = nullptr);
    ~LineScanDialog() override;

    // The device picked with "Add"; nothing after "Close".
    std::optional<ProbeResult> chosen() const { return choice; }
    bool isScanning() const { return scanning; }
    bool wasStopped() const { return stopped; }
    QList<ProbeResult> results() const { return found; }
    std::optional<ProbeStep> lastStep() const { return step; }

    // "Datecs X/XM", "Tremol", …; an unknown protocol shows its own name.
    static QString protocolLabel(const QString &protocol);
    // The line's name, or "{device name or address} (Bluetooth)" for a "bt:" line.
    static QString lineLabel(const QString &line);
    // The line under the progress bar for an attempt.
    static QString stepText(const ProbeStep &step);

    // Tests answer the next showLineScanDialog() here instead of the user; it receives the lines
    // and the lines to leave out the dialog would have been opened with.
    static void setNextAnswer(
        std::function<std::optional<ProbeResult>(const QStringList &lines, const QSet<QString> &leaveOut)> answer);

    // What the buttons do.
    void _start();
    void _stop();
    void _add(const ProbeResult &result);

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // The scan in hand has ended (finished, or stopped and wound up).
    void scanEnded();

private:
    QCoro::Task<> _run(DeviceProber *prober, int generation);
    void _finish(int generation);
    void _render();
    QWidget *_resultRow(const ProbeResult &result);

    QStringList lines;
    QSet<QString> leaveOut;
    ProberTimings timings;

    QPointer<DeviceProber> prober;
    int generation = 0; // which run's reports count
    bool scanning = false;
    bool stopped = false;
    std::optional<ProbeStep> step;
    QList<ProbeResult> found;
    std::optional<ProbeResult> choice;

    QProgressBar *progress = nullptr;
    QLabel *stepLabel = nullptr;
    QLabel *stoppedLabel = nullptr;
    QLabel *emptyLabel = nullptr;
    QWidget *resultsBox = nullptr;
    QVBoxLayout *resultsLayout = nullptr;
    QLabel *skippedLabel = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *rescanButton = nullptr;
    QPushButton *closeButton = nullptr;
};

// Opens the dialog modally and returns the device the user added, or nothing.
std::optional<ProbeResult> showLineScanDialog(QWidget *parent, const QStringList &lines, const QSet<QString> &leaveOut);
