#include "executor/ShareFolderCommands.h"

#include "executor/AskFields.h"
#include "executor/LocalResults.h"
#include "executor/SerialExecutor.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const QString outsideMessage = QStringLiteral("Path is outside the shared folder");

// A failure inside a command: its text becomes the result's message after the error line.
class ShareFailure : public std::runtime_error
{
public:
    explicit ShareFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

fs::path toFsPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

QString joinListed(const QString &directory, const QString &name)
{
    if (directory.endsWith(QLatin1Char('/')) || directory.endsWith(QDir::separator()))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString lastSegment(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString sizeMessage(qint64 bytes)
{
    return QStringLiteral("File size is %1 MB. Max allowed file size is %2 MB.")
        .arg(QString::number(double(bytes) / 1048576.0, 'f', 2),
             QString::number(ShareFolderCommands::maxFileMegabytes, 'f', 1));
}

bool tooLarge(qint64 bytes)
{
    return double(bytes) / 1048576.0 > ShareFolderCommands::maxFileMegabytes;
}

} // namespace

bool ShareFolderCommands::isWithin(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

bool ShareFolderCommands::_isTrue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() == 1.0;
    case QMetaType::QString:
        return value.toString() == QLatin1String("1") || value.toString() == QLatin1String("true");
    default:
        return false;
    }
}

QStringList ShareFolderCommands::_extensionList(const QVariant &value)
{
    if (AskFields::isAbsent(value))
        return {};
    const QVariantList items = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    QStringList extensions;
    for (const QVariant &item : items) {
        QString extension = item.toString().trimmed().toLower();
        if (extension.isEmpty() || extension == QLatin1String("."))
            continue;
        if (!extension.startsWith(QLatin1Char('.')))
            extension.prepend(QLatin1Char('.'));
        extensions.append(extension);
    }
    return extensions;
}

CommandResult ShareFolderCommands::_shareOk(const QString &serial, const QVariant &answer, const QVariantMap &extra)
{
    CommandResult result{{QStringLiteral("protocol"), 1.1},
                         {QStringLiteral("answer"), answer},
                         {QStringLiteral("status"), QStringLiteral("OK")},
                         {QStringLiteral("status_bytes"), QVariantList()},
                         {QStringLiteral("message"), QStringLiteral("ok")},
                         {QStringLiteral("serial"), serial}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

CommandResult ShareFolderCommands::_shareError(const QString &serial, const QString &message)
{
    return {{QStringLiteral("protocol"), 1.1},
            {QStringLiteral("answer"), QStringLiteral("error")},
            {QStringLiteral("status"), QStringLiteral("ERROR")},
            {QStringLiteral("status_bytes"), QVariantList()},
            {QStringLiteral("message"), message},
            {QStringLiteral("serial"), serial}};
}

std::optional<QString> ShareFolderCommands::_resolveWithin(const QString &folder, const QString &requested,
                                                           bool fullPath)
{
    if (requested.isEmpty())
        return std::nullopt;
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty())
        return std::nullopt;

    QString candidate = requested;
    if (!fullPath && QDir::isRelativePath(requested))
        candidate = realFolder + QLatin1Char('/') + requested;
    candidate = QDir::cleanPath(candidate);

    // The parent is resolved through every link; the last segment is kept as named, so a link
    // there is looked at below instead of being followed blindly.
    const QFileInfo candidateInfo(candidate);
    const QString realParent = QFileInfo(candidateInfo.path()).canonicalFilePath();
    if (realParent.isEmpty())
        return std::nullopt;
    const QString resolved = QDir::cleanPath(realParent + QLatin1Char('/') + candidateInfo.fileName());
    if (!isWithin(resolved, realFolder))
        return std::nullopt;

    const QFileInfo resolvedInfo(resolved);
    if (resolvedInfo.isSymLink()) {
        const QString target = resolvedInfo.canonicalFilePath();
        if (!target.isEmpty() && !isWithin(target, realFolder))
            return std::nullopt;
    }
    return resolved;
}

QStringList ShareFolderCommands::_walkFiles(const QString &directory, bool recursive, QStringList &unreadable)
{
    QString root;
    QSet<QString> seen;
    return _walk(directory, recursive, unreadable, root, seen);
}

QStringList ShareFolderCommands::_walk(const QString &directory, bool recursive, QStringList &unreadable,
                                       QString &root, QSet<QString> &seen)
{
    const QString real = QFileInfo(directory).canonicalFilePath();
    if (real.isEmpty()) {
        unreadable.append(directory);
        return {};
    }
    if (root.isEmpty())
        root = real;
    else if (!isWithin(real, root))
        return {};
    if (seen.contains(real))
        return {};
    seen.insert(real);

    std::error_code error;
    fs::directory_iterator it(toFsPath(directory), error);
    if (error) {
        unreadable.append(directory);
        return {};
    }

    QStringList files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::directory_entry &entry = *it;
        const QString path = joinListed(directory, QString::fromStdU16String(entry.path().filename().u16string()));
        std::error_code statusError;
        const fs::file_status own = entry.symlink_status(statusError);
        if (statusError)
            continue;
        if (fs::is_symlink(own)) {
            const fs::file_status target = fs::status(entry.path(), statusError);
            if (statusError)
                continue;
            if (fs::is_regular_file(target)) {
                const QString realFile = QFileInfo(path).canonicalFilePath();
                if (!realFile.isEmpty() && isWithin(realFile, root))
                    files.append(path);
            } else if (fs::is_directory(target) && recursive) {
                files += _walk(path, recursive, unreadable, root, seen);
            }
        } else if (fs::is_directory(own)) {
            if (recursive)
                files += _walk(path, recursive, unreadable, root, seen);
        } else if (fs::is_regular_file(own)) {
            files.append(path);
        }
    }
    if (error)
        unreadable.append(directory); // the listing broke off part way
    return files;
}

ShareFolderCommands::Outcome ShareFolderCommands::run(const Request &request)
{
    Outcome outcome;
    const QString &serial = request.serial;
    try {
        if (request.command == QLatin1String("checkFile") || request.command == QLatin1String("getFile")) {
            const auto resolved = _resolveWithin(request.folder, request.searchStr, request.fullPath);
            if (!resolved) {
                outcome.result = _shareError(serial, outsideMessage);
                return outcome;
            }
            const QFileInfo info(*resolved);
            if (!info.isFile()) {
                outcome.result = _shareError(serial, QStringLiteral("File not found"));
                return outcome;
            }
            if (tooLarge(info.size())) {
                outcome.result = _shareError(serial, sizeMessage(info.size()));
                return outcome;
            }
            if (request.command == QLatin1String("checkFile")) {
                outcome.result = _shareOk(serial, QStringLiteral("ok"));
                return outcome;
            }
            QFile file(*resolved);
            if (!file.open(QIODevice::ReadOnly))
                throw ShareFailure(QStringLiteral("Cannot read %1: %2").arg(*resolved, file.errorString()));
            const QByteArray content = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw ShareFailure(QStringLiteral("Cannot read %1: %2").arg(*resolved, file.errorString()));
            outcome.log.append(QStringLiteral("[Share] getFile: %1b → %2").arg(content.size()).arg(*resolved));
            outcome.result = _shareOk(serial, QString::fromLatin1(content.toBase64()),
                                      {{QStringLiteral("file_path"), *resolved},
                                       {QStringLiteral("file_name"), lastSegment(*resolved)}});
            return outcome;
        }

        if (request.command == QLatin1String("removeFile")) {
            const auto resolved = _resolveWithin(request.folder, request.searchStr, request.fullPath);
            if (!resolved) {
                outcome.result = _shareError(serial, outsideMessage);
                return outcome;
            }
            QFile file(*resolved);
            if (!file.remove())
                throw ShareFailure(QStringLiteral("Cannot delete %1: %2").arg(*resolved, file.errorString()));
            outcome.log.append(QStringLiteral("[Share] removeFile: %1").arg(*resolved));
            outcome.result = _shareOk(serial, QStringLiteral("ok"));
            return outcome;
        }

        // findFiles
        const bool recursive = !request.notRecursive;
        const QString filter = request.searchStr.toLower();
        if (!QFileInfo(request.folder).isDir()) {
            outcome.result = _shareError(serial, QStringLiteral("Folder not found"));
            return outcome;
        }
        QStringList unreadable;
        const QStringList walked = _walkFiles(request.folder, recursive, unreadable);
        QVariantList kept;
        for (const QString &path : walked) {
            const QString name = lastSegment(path).toLower();
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString extension = dot < 0 ? QString() : name.mid(dot);
            if (!request.extensions.isEmpty() && !request.extensions.contains(extension))
                continue;
            if (!filter.isEmpty() && !name.contains(filter))
                continue;
            kept.append(path);
        }
        outcome.log.append(QStringLiteral("[Share] findFiles: %1 files (search=\"%2\", ext=[%3], recursive=%4)")
                               .arg(kept.size())
                               .arg(filter, request.extensions.join(QStringLiteral(", ")),
                                    recursive ? QStringLiteral("true") : QStringLiteral("false")));
        if (!unreadable.isEmpty())
            outcome.log.append(QStringLiteral("[Share] findFiles: skipped %1 unreadable folder(s): %2")
                                   .arg(unreadable.size())
                                   .arg(unreadable.join(QStringLiteral(", "))));
        outcome.result = _shareOk(serial, kept);
        return outcome;
    } catch (const std::exception &error) {
        const QString text = QString::fromStdString(error.what());
        outcome.log.append(QStringLiteral("[Share] %1 error: %2").arg(request.command, text));
        outcome.result = _shareError(serial, text);
        return outcome;
    }
}

QCoro::Task<CommandResult> ShareFolderCommands::_shareFolder(QString serial, QString command, DeviceRecord device,
                                                             Ask ask)
{
    const QString folder = device.value(QStringLiteral("raw_path")).toString().trimmed();
    if (folder.isEmpty())
        co_return SerialExecutor::_errorAck(serial, QString());

    const QVariantMap raw = AskFields::map(ask, QStringLiteral("raw_data"));
    Request request;
    request.serial = serial;
    request.command = command;
    request.folder = folder;
    request.searchStr = AskFields::text(raw, QStringLiteral("search_str")).trimmed();
    request.fullPath = _isTrue(raw.value(QStringLiteral("full_path")));
    request.notRecursive = _isTrue(raw.value(QStringLiteral("notrecursive")));
    request.extensions = _extensionList(raw.value(QStringLiteral("extensions")));

    std::function<Outcome()> work = [request] { return run(request); };
    auto running = runOffLoop<Outcome>(std::move(work));
    const Outcome outcome = co_await running;
    for (const QString &line : outcome.log)
        debugPrint(line);
    co_return outcome.result;
}
