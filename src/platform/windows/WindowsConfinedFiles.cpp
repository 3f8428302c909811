#include "platform/ConfinedFiles.h"

#include <QDir>
#include <QFile>

#include <windows.h>

#include <string>

namespace ConfinedFiles {

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString lastErrorText()
{
    return qt_error_string(int(GetLastError()));
}

// Closes a handle when it goes out of scope.
struct Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE h) : h(h) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// The real path of an open file or folder, '/'-separated, without the "\\?\" prefix; empty when
// it cannot be told (then nothing counts as inside).
QString realPathOf(HANDLE h)
{
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= buffer.size())
        return QString();
    QString path = QString::fromWCharArray(buffer.data(), int(length));
    if (path.startsWith(u"\\\\?\\UNC\\"))
        path = QStringLiteral("\\\\") + path.mid(8);
    else if (path.startsWith(u"\\\\?\\"))
        path = path.mid(4);
    return QDir::fromNativeSeparators(path);
}

Outcome failed(const QString &text)
{
    Outcome outcome;
    outcome.status = Status::Failed;
    outcome.error = text;
    return outcome;
}

Outcome withStatus(Status status)
{
    Outcome outcome;
    outcome.status = status;
    return outcome;
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

// Opens the folder and checks it. The handle does not share deletion, so the folder cannot be
// renamed or replaced while the operation holds it.
HANDLE openCheckedFolder(const QString &root, const QString &folder, Outcome *outcome)
{
    HANDLE h = CreateFileW(native(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *outcome = failed(QStringLiteral("Cannot open %1: %2").arg(folder, lastErrorText()));
        return INVALID_HANDLE_VALUE;
    }
    if (!isWithin(realPathOf(h), root)) {
        CloseHandle(h);
        *outcome = withStatus(Status::Outside);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

} // namespace

bool isWithin(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    if (path.compare(root, Qt::CaseInsensitive) == 0)
        return true;
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return path.startsWith(prefix, Qt::CaseInsensitive);
}

Outcome readFile(const QString &root, const QString &path, qint64 maxBytes, bool contents)
{
    const Handle file(CreateFileW(native(path).c_str(), contents ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.ok()) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED)
            return failed(QStringLiteral("Cannot read %1: %2").arg(path, qt_error_string(int(code))));
        return withStatus(Status::NotFound);
    }
    if (!isWithin(realPathOf(file.h), root))
        return withStatus(Status::Outside);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || GetFileType(file.h) != FILE_TYPE_DISK)
        return withStatus(Status::NotFound);
    Outcome outcome;
    outcome.size = (qint64(info.nFileSizeHigh) << 32) | qint64(info.nFileSizeLow);
    if (outcome.size > maxBytes) {
        outcome.status = Status::TooLarge;
        return outcome;
    }
    if (!contents) {
        outcome.status = Status::Ok;
        return outcome;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(outcome.size));
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, chunk, DWORD(sizeof chunk), &got, nullptr))
            return failed(QStringLiteral("Cannot read %1: %2").arg(path, lastErrorText()));
        if (got == 0)
            break;
        bytes.append(chunk, qsizetype(got));
        if (bytes.size() > maxBytes) {
            outcome.status = Status::TooLarge;
            outcome.size = bytes.size();
            return outcome;
        }
    }
    outcome.status = Status::Ok;
    outcome.size = bytes.size();
    outcome.bytes = std::move(bytes);
    return outcome;
}

Outcome writeFile(const QString &root, const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString target = folder + u'/' + name;
    if (!isPlainName(name))
        return failed(QStringLiteral("Cannot open %1: %2").arg(target, qt_error_string(int(ERROR_DIRECTORY))));
    Outcome outcome;
    const Handle dir(openCheckedFolder(root, folder, &outcome));
    if (!dir.ok())
        return outcome;

    QString temporary = target + QStringLiteral(".tmp");
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        created = CreateFileW(native(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
        temporary = target + u'.' + QString::number(attempt) + QStringLiteral(".tmp");
    }
    if (created == INVALID_HANDLE_VALUE)
        return failed(QStringLiteral("Cannot open %1: %2").arg(target, lastErrorText()));
    QString writeError;
    {
        const Handle file(created);
        qsizetype done = 0;
        while (done < bytes.size()) {
            DWORD put = 0;
            const DWORD wanted = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 20));
            if (!WriteFile(file.h, bytes.constData() + done, wanted, &put, nullptr)) {
                writeError = lastErrorText();
                break;
            }
            done += qsizetype(put);
        }
    }
    if (!writeError.isEmpty()) {
        DeleteFileW(native(temporary).c_str());
        return failed(QStringLiteral("Cannot write %1: %2").arg(target, writeError));
    }
    if (!MoveFileExW(native(temporary).c_str(), native(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const QString error = lastErrorText();
        DeleteFileW(native(temporary).c_str());
        return failed(QStringLiteral("Cannot write %1: %2").arg(target, error));
    }
    outcome.status = Status::Ok;
    outcome.size = bytes.size();
    return outcome;
}

Outcome removeFile(const QString &root, const QString &folder, const QString &name)
{
    const QString target = folder + u'/' + name;
    if (!isPlainName(name))
        return failed(QStringLiteral("Cannot delete %1: %2").arg(target, qt_error_string(int(ERROR_DIRECTORY))));
    Outcome outcome;
    const Handle dir(openCheckedFolder(root, folder, &outcome));
    if (!dir.ok())
        return outcome;
    // DeleteFileW removes a link itself, never what it points to.
    if (!DeleteFileW(native(target).c_str()))
        return failed(QStringLiteral("Cannot delete %1: %2").arg(target, lastErrorText()));
    outcome.status = Status::Ok;
    return outcome;
}

} // namespace ConfinedFiles
