#include "edi/EdiProgressPopup.h"

#include "logging/DebugPrint.h"
#include "platform/Console.h"
#include "platform/FileSystemOps.h"
#include "platform/Launcher.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <QCoro/QCoroTimer>

using namespace Qt::StringLiterals;

namespace {

// The three files are a few hundred bytes; anything much larger is not one of them.
constexpr qint64 maxFileBytes = 64 * 1024;

QString supportFile(const QString &name)
{
    return QDir(Seam<Paths>::get().applicationSupportDir()).filePath(name);
}

// Each damaged version of a file is logged once, however often it is read.
void noteDamaged(const QString &path, const QByteArray &content, const QString &why)
{
    static QHash<QString, QByteArray> logged;
    const auto it = logged.constFind(path);
    if (it != logged.cend() && *it == content)
        return;
    logged.insert(path, content);
    debugPrint(u"[Edi] progress popup: ignored the damaged file %1: %2"_s.arg(path, why));
}

// The file's bytes; absent when it is missing or cannot be read, is not a regular file (a FIFO in
// its place would hold an ordinary open for ever), or is too large to be ours.
std::optional<QByteArray> readSmall(const QString &path)
{
    QByteArray content;
    switch (FileSystemOps::readRegularFile(path, maxFileBytes, &content)) {
    case FileSystemOps::ReadOutcome::Read:
        return content;
    case FileSystemOps::ReadOutcome::NotRegular:
        noteDamaged(path, QByteArray(), u"not a regular file"_s);
        return std::nullopt;
    case FileSystemOps::ReadOutcome::TooLarge:
        noteDamaged(path, QByteArray(), u"larger than %1 bytes"_s.arg(maxFileBytes));
        return std::nullopt;
    case FileSystemOps::ReadOutcome::Failed:
        break;
    }
    return std::nullopt;
}

bool isNumberOrMissing(const QJsonObject &object, const QString &key)
{
    return !object.contains(key) || object.value(key).isDouble();
}

bool hasType(const QJsonObject &object, const QString &key, QJsonValue::Type type)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull() || value.type() == type;
}

} // namespace

EdiProgressPopup::EdiProgressPopup(const Observable<std::optional<EdiBatchProgress>> *progress, Timings timings,
                                   QObject *parent)
    : QObject(parent), progress(progress), timings(timings), requestTimer(new QTimer(this))
{
    requestTimer->setInterval(timings.requestPoll);
    connect(requestTimer, &QTimer::timeout, this, &EdiProgressPopup::_requestTick);
}

EdiProgressPopup::~EdiProgressPopup() = default;

QString EdiProgressPopup::stateFile() { return supportFile(u"edi_progress.json"_s); }
QString EdiProgressPopup::lockFile() { return supportFile(u"edi_progress.lock"_s); }
QString EdiProgressPopup::openRequestFile() { return supportFile(u"edi_progress.open"_s); }

void EdiProgressPopup::start()
{
    if (started)
        return;
    started = true;
    following = connect(progress, &ObservableBase::changed, this, &EdiProgressPopup::_onProgress);
    // A request left by a popup of an earlier run is not the user's wish now.
    QFile::remove(openRequestFile());
}

void EdiProgressPopup::dispose()
{
    disconnect(following);
    requestTimer->stop();
}

void EdiProgressPopup::_onProgress()
{
    const std::optional<EdiBatchProgress> &current = progress->value();
    if (!current || current->quiet)
        return;
    _write(*current);
}

void EdiProgressPopup::_write(const EdiBatchProgress &batch)
{
    // Writes happen at once, one after another on the loop, so they keep their order and none
    // is ever pending when ready() starts a popup.
    ++writeCount;
    OrderedJson state = encode(batch, writeCount, QDateTime::currentMSecsSinceEpoch());
    if (anchor)
        state.add(u"anchor"_s, OrderedJson()
                                   .add(u"x"_s, anchor->x())
                                   .add(u"y"_s, anchor->y())
                                   .add(u"width"_s, anchor->width())
                                   .add(u"height"_s, anchor->height()));
    const QByteArray json = state.toJson();
    QDir().mkpath(Seam<Paths>::get().applicationSupportDir());
    if (const std::optional<QString> error = writeAtomically(stateFile(), json)) {
        debugPrint(u"[Edi] progress popup: could not write the state: %1"_s.arg(*error));
        return;
    }
    Q_EMIT stateWritten(json);
}

std::optional<QString> EdiProgressPopup::writeAtomically(const QString &path, const QByteArray &content)
{
    const QString temporary = path + u".tmp"_s;
    // Made anew, never opened as found: a FIFO left in its place would hold the open for ever.
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return file.errorString();
    if (file.write(content) != content.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        QFile::remove(temporary);
        return error;
    }
    file.close();
    // QFile::rename refuses to replace an existing file; the reader must never find none.
    QString error;
    if (!FileSystemOps::renameReplacing(temporary, path, &error)) {
        QFile::remove(temporary);
        return error;
    }
    return std::nullopt;
}

QCoro::Task<void> EdiProgressPopup::ready()
{
    const std::optional<EdiBatchProgress> &current = progress->value();
    if (!current || current->quiet)
        co_return;
    QCoro::Task<void> ensure = _ensureWindow();
    co_await ensure;
}

QCoro::Task<void> EdiProgressPopup::_ensureWindow()
{
    if (popupRunning()) {
        if (!requestTimer->isActive())
            _watchRequests();
        co_return;
    }
    // A popup started without a display would only fail; the batch must not wait for it.
    if (const std::optional<QString> missing = Console::missingDisplay()) {
        if (!noDisplayLogged)
            debugPrint(u"[Edi] progress popup could not be started: %1; batches are sent without it"_s.arg(*missing));
        noDisplayLogged = true;
        co_return;
    }
    anchor = trayRect ? trayRect() : std::nullopt;
    Launcher &launcher = Seam<Launcher>::get();
    if (!launcher.startSelf(u"--edi-progress"_s)) {
        debugPrint(u"[Edi] progress popup could not be started: %1"_s.arg(launcher.lastError()));
        co_return;
    }
    const QPointer<EdiProgressPopup> self(this);
    const auto polls = std::max<qint64>(1, timings.launchWait / timings.launchPoll);
    for (qint64 i = 0; i < polls && !popupRunning(); ++i) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(timings.launchPoll);
        co_await wait;
        if (!self)
            co_return;
    }
    _watchRequests();
}

void EdiProgressPopup::_watchRequests()
{
    requestTimer->stop();
    watchClock.start();
    requestTimer->start();
}

void EdiProgressPopup::_requestTick()
{
    const QString request = openRequestFile();
    if (QFile::exists(request)) {
        QFile::remove(request);
        if (onOpenErrors)
            onOpenErrors();
    }
    const qint64 elapsed = watchClock.elapsed();
    if ((!QFile::exists(lockFile()) && elapsed > timings.requestLinger.count()) || elapsed > timings.requestMax.count())
        requestTimer->stop();
}

bool EdiProgressPopup::isPidAlive(qint64 pid) { return pid > 0 && Seam<ProcessProbe>::get().runsThisProgram(pid); }

qint64 EdiProgressPopup::pidIn(const QString &path)
{
    const std::optional<QByteArray> content = readSmall(path);
    if (!content)
        return 0;
    bool isNumber = false;
    const qint64 pid = QString::fromUtf8(*content).trimmed().toLongLong(&isNumber);
    if (!isNumber || pid <= 0) {
        noteDamaged(path, *content, u"no process id"_s);
        return 0;
    }
    return pid;
}

bool EdiProgressPopup::popupRunning()
{
    const qint64 pid = pidIn(lockFile());
    return pid > 0 && pid != QCoreApplication::applicationPid() && isPidAlive(pid);
}

OrderedJson EdiProgressPopup::encode(const EdiBatchProgress &p, qint64 seq, qint64 atMs)
{
    const auto orNull = [](const auto &value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); };
    return OrderedJson()
        .add(u"seq"_s, seq)
        .add(u"at"_s, atMs)
        .add(u"total"_s, p.total)
        .add(u"ok"_s, p.ok)
        .add(u"failed"_s, p.failed)
        .add(u"finished"_s, p.finished)
        .add(u"file"_s, orNull(p.file))
        .add(u"fileOk"_s, orNull(p.fileOk))
        .add(u"fileMessage"_s, orNull(p.fileMessage));
}

EdiBatchProgress EdiProgressPopup::decode(const QJsonObject &object)
{
    EdiBatchProgress p;
    p.total = object.value(u"total"_s).toInt();
    p.ok = object.value(u"ok"_s).toInt();
    p.failed = object.value(u"failed"_s).toInt();
    p.finished = object.value(u"finished"_s).toBool();
    if (object.value(u"file"_s).isString())
        p.file = object.value(u"file"_s).toString();
    if (object.value(u"fileOk"_s).isBool())
        p.fileOk = object.value(u"fileOk"_s).toBool();
    if (object.value(u"fileMessage"_s).isString())
        p.fileMessage = object.value(u"fileMessage"_s).toString();
    return p;
}

std::optional<EdiProgressState> EdiProgressPopup::readState(const QString &path)
{
    const std::optional<QByteArray> content = readSmall(path);
    if (!content)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
    if (error.error != QJsonParseError::NoError) {
        noteDamaged(path, *content, error.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        noteDamaged(path, *content, u"not a JSON object"_s);
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    bool fits = true;
    for (const QString &key : {u"seq"_s, u"at"_s, u"total"_s, u"ok"_s, u"failed"_s})
        fits = fits && isNumberOrMissing(object, key);
    fits = fits && hasType(object, u"finished"_s, QJsonValue::Bool) && hasType(object, u"file"_s, QJsonValue::String)
           && hasType(object, u"fileOk"_s, QJsonValue::Bool) && hasType(object, u"fileMessage"_s, QJsonValue::String)
           && hasType(object, u"anchor"_s, QJsonValue::Object);
    std::optional<QRectF> anchor;
    if (fits && object.value(u"anchor"_s).isObject()) {
        const QJsonObject rect = object.value(u"anchor"_s).toObject();
        for (const QString &key : {u"x"_s, u"y"_s, u"width"_s, u"height"_s})
            fits = fits && rect.value(key).isDouble();
        if (fits)
            anchor = QRectF(rect.value(u"x"_s).toDouble(), rect.value(u"y"_s).toDouble(),
                            rect.value(u"width"_s).toDouble(), rect.value(u"height"_s).toDouble());
    }
    if (!fits) {
        noteDamaged(path, *content, u"not a progress state"_s);
        return std::nullopt;
    }
    EdiProgressState state;
    state.seq = qint64(object.value(u"seq"_s).toDouble());
    state.at = qint64(object.value(u"at"_s).toDouble());
    state.progress = decode(object);
    state.anchor = anchor;
    return state;
}

QString EdiProgressPopup::title(const EdiBatchProgress &p)
{
    if (!p.finished)
        return u"Sending %1 of %2"_s.arg(p.ok + p.failed).arg(p.total);
    return u"%1 %2 processed"_s.arg(p.total).arg(p.total == 1 ? u"file"_s : u"files"_s);
}

std::optional<QString> EdiProgressPopup::shortReason(const EdiBatchProgress &p)
{
    if (p.fileOk.value_or(true))
        return std::nullopt;
    static const QRegularExpression spaces(u"\\s+"_s);
    QString reason = p.fileMessage.value_or(QString());
    reason.replace(spaces, u" "_s);
    reason = reason.trimmed();
    if (reason.isEmpty())
        return std::nullopt;
    if (reason.size() >= 61)
        reason = reason.left(59) + u"…"_s;
    return reason;
}
