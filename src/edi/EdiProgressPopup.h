#pragma once

#include "common/Observable.h"
#include "common/OrderedJson.h"
#include "edi/EdiFolderWatcher.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// What the popup process knows of the batch: one write of the state file.
struct EdiProgressState
{
    qint64 seq = 0; // number of the write; the bridge counts from 1
    qint64 at = 0;  // time of the write, ms since the epoch
    EdiBatchProgress progress;
    std::optional<QRectF> anchor; // the tray icon, in screen coordinates
};

// The waits of the bridge's side of the popup; tests shorten them.
struct EdiPopupTimings
{
    std::chrono::milliseconds launchPoll{100}; // while waiting for a started popup
    std::chrono::milliseconds launchWait{4000};
    std::chrono::milliseconds requestPoll{300};     // the open-request watch
    std::chrono::milliseconds requestLinger{15000}; // watched on this long after the lock went
    std::chrono::milliseconds requestMax{600000};
};

// The bridge's side of the EDI progress popup, a separate process of the same executable
// ("--edi-progress") that shows each batch near the tray while the main window stays hidden.
// The two sides share three files in the support directory and nothing else:
//  - "edi_progress.json", the state: written by the bridge (temp name, then rename) at every
//    progress of a batch that is not quiet; the popup only reads it;
//  - "edi_progress.lock", the running popup's process id: taken (platform/OwnerLock.h) and
//    deleted by the popup;
//  - "edi_progress.open", the popup's request to open the error list: written by the popup,
//    deleted by the bridge when it acts on it.
// A file that is missing, damaged or foreign counts as absent; a damaged one is logged once.
class EdiProgressPopup : public QObject
{
    Q_OBJECT
public:
    using Timings = EdiPopupTimings;


    // `progress`: the watcher's batch progress; it must outlive this object.
    explicit EdiProgressPopup(const Observable<std::optional<EdiBatchProgress>> *progress, Timings timings = {},
                              QObject *parent = nullptr);
    ~EdiProgressPopup() override;

    // The popup asked for the error list (its refused link). Empty: the request is dropped.
    std::function<void()> onOpenErrors;
    // The tray icon's rectangle in screen coordinates, asked once when a popup is started;
    // absent (or an empty slot) puts the popup in the corner of the work area.
    std::function<std::optional<QRectF>()> trayRect;

    // Follows the watcher's progress and deletes a leftover open request. Once only.
    void start();
    // The watcher's onBatchStart: makes sure a popup runs for the batch that just opened.
    // Without a display no popup is started: one line says so, and the batch goes on at once.
    QCoro::Task<void> ready();
    // Stops following the progress and stops the request watch.
    void dispose();

    // A running process of this program other than this one is named by the lock.
    static bool popupRunning();
    // A process of this program runs with that id (not just any process: after a reboot an
    // unrelated one may have the id a stale lock names).
    static bool isPidAlive(qint64 pid);

    static QString stateFile();
    static QString lockFile();
    static QString openRequestFile();

    // The state file's members in their order, without "anchor".
    static OrderedJson encode(const EdiBatchProgress &progress, qint64 seq, qint64 atMs);
    // Missing members give 0, false and absent; `quiet` is always false.
    static EdiBatchProgress decode(const QJsonObject &object);
    // The state file as the popup reads it: absent when the file is missing, damaged or not
    // a state (each damaged version of the file is logged once).
    static std::optional<EdiProgressState> readState(const QString &path = stateFile());
    // The process id a lock or request file holds; 0 when it holds none (a damaged file is
    // logged once).
    static qint64 pidIn(const QString &path);
    // Writes `content` beside `path` and renames it over `path`. The error text on failure.
    static std::optional<QString> writeAtomically(const QString &path, const QByteArray &content);

    // "Sending {done} of {total}" while the batch runs, "{total} file(s) processed" once finished.
    static QString title(const EdiBatchProgress &progress);
    // Why the file just handled was not accepted, on one line and cut to 60 characters.
    static std::optional<QString> shortReason(const EdiBatchProgress &progress);

    bool requestWatchActive() const { return requestTimer->isActive(); }
    int writes() const { return writeCount; }

Q_SIGNALS:
    // One state was written (its JSON text); tests follow the sequence through it.
    void stateWritten(const QByteArray &json);

private:
    friend class TestEdiProgressPopup;

    void _onProgress();
    void _write(const EdiBatchProgress &progress);
    QCoro::Task<void> _ensureWindow();
    void _watchRequests();
    void _requestTick();

    const Observable<std::optional<EdiBatchProgress>> *progress;
    Timings timings;
    bool started = false;
    int writeCount = 0;
    std::optional<QRectF> anchor;
    QTimer *requestTimer;
    QElapsedTimer watchClock; // since the request watch started
    bool noDisplayLogged = false;
    QMetaObject::Connection following;
};
