#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// Makes every diagnostic line of the bridge durable: each message still reaches the console and is
// also stamped and appended, in batches of at most five writes a second, to logs/quillmarsh.log,
// which rotates to one ".1" generation at 2 MiB. The log viewer process reads the same file.
// Control characters other than tab are escaped in the file (escapeControls in DebugPrint.h).
class LogSink : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 2097152;
    static constexpr int flushIntervalMs = 200;
    // The longest line of the file, stamp included; a longer message line is cut to fit and
    // ends with how many characters were left out.
    static constexpr qsizetype maxLineBytes = 65536;
    // Lines are held in memory only while no file is open (open failed, or after close()).
    // They are never written then, so only the newest ones are kept.
    static constexpr qsizetype maxHeldLines = 10000;

    // The process-wide sink, writing to logFile().
    static LogSink &instance();

    // A sink writing to the given file (tests use their own).
    explicit LogSink(const QString &filePath, QObject *parent = nullptr);
    ~LogSink() override;

    // Hooks Qt's message handler, opens the file, starts the flush timer and prints the session
    // banner. A second call does nothing.
    void install();
    // Stops the timer, writes what is pending and closes the file. The hook stays in place; later
    // lines reach the console only.
    void close();

    static QString directory(); // created when missing
    static QString logFile();
    static QString raiseMarker();

    // Stamp of a moment given in microseconds since the epoch, in local time:
    // 2024-03-05T14:07:09.123, or 2024-03-05T14:07:09.123456 when the microseconds are not zero.
    static QByteArray formatStamp(qint64 epochMicros);

    // Lines waiting for the next write (or held while no file is open).
    qsizetype pendingLineCount();

    // Tests replace the time source to get fixed stamps.
    void setClock(std::function<qint64()> epochMicros) { clock = std::move(epochMicros); }

private:
    static void hook(QtMsgType type, const QMessageLogContext &context, const QString &message);

    void _queue(const QString &message);
    void _flush();
    bool _open(QString *error);
    void _rotate();
    void _writeSessionBanner();
    void _trimHeldLines();

    QString path;
    std::unique_ptr<QFile> handle;
    std::atomic<bool> fileOpen{false}; // mirrors handle for the hook on other threads
    QTimer *flushTimer = nullptr;
    bool installed = false;

    // The hook may run on any thread (Qt prints warnings from its own threads, serial readers may
    // log), so the pending buffer is guarded. The lock is held only for an append or a swap.
    QMutex pendingLock;
    QByteArray pending; // stamped lines, each ending in "\n"
    // The previous batch's buffer, emptied but with its capacity kept: the two buffers take turns,
    // so a steady stream of lines needs no new memory.
    QByteArray spare;
    qsizetype pendingLines = 0;

    std::function<qint64()> clock;
    QtMessageHandler previous = nullptr;
};
