#include "executor/ShareFolderCommands.h"

#include "executor/AskFields.h"
#include "executor/CommandResults.h"
#include "logging/DebugPrint.h"
#include "platform/ConfinedFiles.h"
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

// Bytes of the largest file that is reported or sent: 10 MB exactly.
constexpr qint64 maxFileBytes = qint64(ShareFolderCommands::maxFileMegabytes * 1048576.0);

const QString controlMessage = QStringLiteral("Path holds a control character");

QString realFolderOf(const QString &folder)
{
    return QFileInfo(folder).canonicalFilePath();
}

} // namespace

bool ShareFolderCommands::isWithin(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

bool ShareFolderCommands::_hasControlCharacter(const QString &name)
{
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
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
        const bool pathCommand = request.command != QLatin1String("findFiles");
        if (pathCommand && _hasControlCharacter(request.searchStr)) {
            outcome.result = CommandResults::_shareError(serial, controlMessage);
            return outcome;
        }
        if (request.command == QLatin1String("checkFile") || request.command == QLatin1String("getFile")) {
            const auto resolved = _resolveWithin(request.folder, request.searchStr, request.fullPath);
            if (!resolved) {
                outcome.result = CommandResults::_shareError(serial, outsideMessage);
                return outcome;
            }
            // The check holds for what is read: the file is opened first and the opened file is
            // checked, so a name swapped for a link meanwhile cannot lead outside.
            const bool wantContents = request.command == QLatin1String("getFile");
            const ConfinedFiles::Outcome read =
                ConfinedFiles::readFile(realFolderOf(request.folder), *resolved, maxFileBytes, wantContents);
            switch (read.status) {
            case ConfinedFiles::Status::Outside:
                outcome.result = CommandResults::_shareError(serial, outsideMessage);
                return outcome;
            case ConfinedFiles::Status::NotFound:
                outcome.result = CommandResults::_shareError(serial, QStringLiteral("File not found"));
                return outcome;
            case ConfinedFiles::Status::TooLarge:
                outcome.result = CommandResults::_shareError(serial, sizeMessage(read.size));
                return outcome;
            case ConfinedFiles::Status::Failed:
                throw ShareFailure(read.error);
            case ConfinedFiles::Status::Ok:
                break;
            }
            if (!wantContents) {
                outcome.result = CommandResults::_shareOk(serial, QStringLiteral("ok"));
                return outcome;
            }
            const QByteArray &content = read.bytes;
            outcome.log.append(QStringLiteral("[Share] getFile: %1b → %2").arg(content.size()).arg(*resolved));
            outcome.result = CommandResults::_shareOk(serial, QString::fromLatin1(content.toBase64()),
                                      {{QStringLiteral("file_path"), *resolved},
                                       {QStringLiteral("file_name"), lastSegment(*resolved)}});
            return outcome;
        }

        if (request.command == QLatin1String("removeFile")) {
            const auto resolved = _resolveWithin(request.folder, request.searchStr, request.fullPath);
            if (!resolved) {
                outcome.result = CommandResults::_shareError(serial, outsideMessage);
                return outcome;
            }
            const QFileInfo entry(*resolved);
            const ConfinedFiles::Outcome removed =
                ConfinedFiles::removeFile(realFolderOf(request.folder), entry.path(), entry.fileName());
            if (removed.status == ConfinedFiles::Status::Outside) {
                outcome.result = CommandResults::_shareError(serial, outsideMessage);
                return outcome;
            }
            if (removed.status != ConfinedFiles::Status::Ok)
                throw ShareFailure(removed.error);
            outcome.log.append(QStringLiteral("[Share] removeFile: %1").arg(*resolved));
            outcome.result = CommandResults::_shareOk(serial, QStringLiteral("ok"));
            return outcome;
        }

        // findFiles
        const bool recursive = !request.notRecursive;
        const QString filter = request.searchStr.toLower();
        if (!QFileInfo(request.folder).isDir()) {
            outcome.result = CommandResults::_shareError(serial, QStringLiteral("Folder not found"));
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
        outcome.result = CommandResults::_shareOk(serial, kept);
        return outcome;
    } catch (const std::exception &error) {
        const QString text = QString::fromStdString(error.what());
        outcome.log.append(QStringLiteral("[Share] %1 error: %2").arg(request.command, text));
        outcome.result = CommandResults::_shareError(serial, text);
        return outcome;
    }
}

QCoro::Task<CommandResult> ShareFolderCommands::_shareFolder(QString serial, QString command, DeviceRecord device,
                                                             Ask ask)
{
    const QString folder = device.value(QStringLiteral("raw_path")).toString().trimmed();
    if (folder.isEmpty())
        co_return CommandResults::_errorAck(serial, QString());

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
