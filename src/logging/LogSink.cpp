#include "logging/LogSink.h"

#include "logging/DebugPrint.h"
#include "platform/Paths.h"
#include "platform/PlatformInfo.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMutexLocker>

#include <chrono>

namespace {
LogSink *activeSink = nullptr;

qint64 systemMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void appendDigits(char *out, qint64 value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}
} // namespace

LogSink &LogSink::instance()
{
    static LogSink sink(QString{});
    return sink;
}

LogSink::LogSink(const QString &filePath, QObject *parent)
    : QObject(parent), path(filePath), clock(systemMicros)
{
}

LogSink::~LogSink()
{
    if (activeSink == this) {
        qInstallMessageHandler(previous);
        activeSink = nullptr;
    }
}

QString LogSink::directory()
{
    const QString dir = Seam<Paths>::get().applicationSupportDir() + QStringLiteral("/logs");
    QDir().mkpath(dir);
    return dir;
}

QString LogSink::logFile()
{
    return directory() + QStringLiteral("/quillmarsh.log");
}

QString LogSink::raiseMarker()
{
    return directory() + QStringLiteral("/raise");
}

QByteArray LogSink::formatStamp(qint64 epochMicros)
{
    // The date and time part changes once a second; only the fraction is formatted per line.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QByteArray cachedPrefix;

    qint64 second = epochMicros / 1000000;
    qint64 micros = epochMicros % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --second;
    }
    if (second != cachedSecond) {
        cachedPrefix = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
        cachedSecond = second;
    }
    char fraction[8];
    fraction[0] = '.';
    appendDigits(fraction + 1, micros / 1000, 3);
    const qint64 subMillis = micros % 1000;
    int length = 4;
    if (subMillis != 0) {
        appendDigits(fraction + 4, subMillis, 3);
        length = 7;
    }
    QByteArray stamp;
    stamp.reserve(cachedPrefix.size() + length);
    stamp.append(cachedPrefix).append(fraction, length);
    return stamp;
}

void LogSink::install()
{
    if (installed)
        return;
    installed = true;

    // Hook first, so nothing printed while the file opens is lost.
    activeSink = this;
    previous = qInstallMessageHandler(&LogSink::hook);

    if (path.isEmpty())
        path = logFile();

    QString error;
    if (!_open(&error)) {
        if (previous)
            previous(QtDebugMsg, QMessageLogContext(),
                     QStringLiteral("[Logs] Could not open the log file: %1").arg(error));
        return;
    }
    flushTimer = new QTimer(this);
    flushTimer->setInterval(flushIntervalMs);
    connect(flushTimer, &QTimer::timeout, this, &LogSink::_flush);
    flushTimer->start();
    _writeSessionBanner();
}

void LogSink::hook(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogSink *sink = activeSink;
    if (sink && !message.isEmpty())
        sink->_queue(message);
    const QtMessageHandler next = sink ? sink->previous : nullptr;
    if (next)
        next(type, context, message);
}

namespace {
// Code points in `text`: a surrogate pair is one character.
qsizetype characterCount(QStringView text)
{
    qsizetype count = text.size();
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
            --count;
    return count;
}

// One line of a message as written after its stamp: at most `room` bytes of UTF-8. A longer
// line keeps its beginning and ends with how many characters were left out.
QByteArray lineText(QStringView piece, qsizetype room)
{
    if (piece.size() * 3 <= room) // no UTF-16 unit takes more than three bytes
        return piece.toUtf8();
    QByteArray text = piece.first(std::min(piece.size(), room)).toUtf8();
    if (piece.size() <= room && text.size() <= room)
        return text;
    constexpr qsizetype markerRoom = 64; // "… (n characters left out)" for any n
    qsizetype keep = room - markerRoom;
    while (keep > 0 && (uchar(text.at(keep)) & 0xC0) == 0x80) // not inside a character
        --keep;
    text.truncate(keep);
    qsizetype kept = 0;
    for (const char byte : std::as_const(text))
        if ((uchar(byte) & 0xC0) != 0x80)
            ++kept;
    const qsizetype leftOut = characterCount(piece) - kept;
    return text + QStringLiteral("… (%1 characters left out)").arg(leftOut).toUtf8();
}
} // namespace

void LogSink::_queue(const QString &rawMessage)
{
    // Not only debugPrint reaches the hook (Qt's own warnings do), so the file gets its own
    // escaping; what debugPrint escaped already passes unchanged.
    const QString message = escapeControls(rawMessage);
    const QByteArray stamp = formatStamp(clock());
    const qsizetype room = maxLineBytes - stamp.size() - 1;

    QByteArray lines;
    qsizetype count = 0;
    qsizetype start = 0;
    while (start <= message.size()) {
        qsizetype end = message.indexOf(u'\n', start);
        if (end < 0)
            end = message.size();
        if (end > start) {
            lines.append(stamp).append(' ').append(lineText(QStringView(message).sliced(start, end - start), room)).append('\n');
            ++count;
        }
        start = end + 1;
    }
    if (count == 0)
        return;

    QMutexLocker locker(&pendingLock);
    pending.append(lines);
    pendingLines += count;
    if (!fileOpen.load(std::memory_order_relaxed))
        _trimHeldLines();
}

qsizetype LogSink::pendingLineCount()
{
    QMutexLocker locker(&pendingLock);
    return pendingLines;
}

void LogSink::_trimHeldLines()
{
    // Trim in bulk, so holding lines stays cheap per line.
    if (pendingLines <= maxHeldLines + maxHeldLines / 10)
        return;
    qsizetype drop = pendingLines - maxHeldLines;
    qsizetype cut = 0;
    while (drop-- > 0)
        cut = pending.indexOf('\n', cut) + 1;
    pending.remove(0, cut);
    pendingLines = maxHeldLines;
}

void LogSink::_flush()
{
    if (!handle)
        return;
    {
        QMutexLocker locker(&pendingLock);
        if (pending.isEmpty())
            return;
        pending.swap(spare);
        pendingLines = 0;
    }
    // A failed write drops this batch; the next tick writes the next one.
    const bool written = handle->write(spare) == spare.size() && handle->flush();
    spare.resize(0);
    if (written && handle->size() >= maxBytes)
        _rotate();
}

bool LogSink::_open(QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The log holds fiscal command dumps and share paths: only its owner may read it.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    if (file->permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        file->setPermissions(ownerOnly); // a file left by an older build
    handle = std::move(file);
    fileOpen = true;
    return true;
}

void LogSink::_rotate()
{
    if (path.isEmpty())
        return;
    if (handle) {
        handle->flush();
        handle->close();
        handle.reset();
        fileOpen = false;
    }
    const QString previousGeneration = path + QStringLiteral(".1");
    bool moved = true;
    if (QFile::exists(previousGeneration))
        moved = QFile::remove(previousGeneration);
    if (moved && QFile::exists(path))
        moved = QFile::rename(path, previousGeneration);
    if (!moved) {
        // Someone holds the old generation: reuse the file so it never grows past one batch.
        QFile truncate(path);
        if (truncate.open(QIODevice::WriteOnly | QIODevice::Truncate))
            truncate.close();
    }
    _open(nullptr);
}

void LogSink::_writeSessionBanner()
{
    debugPrint(QStringLiteral("[Logs] ──── session start · pid %1 · %2 · %3")
                   .arg(QCoreApplication::applicationPid())
                   .arg(platformOsName(), QCoreApplication::applicationFilePath()));
}

void LogSink::close()
{
    if (flushTimer) {
        flushTimer->stop();
        flushTimer->deleteLater();
        flushTimer = nullptr;
    }
    _flush();
    if (handle) {
        handle->flush();
        handle->close();
        handle.reset();
        fileOpen = false;
    }
}
