#include "platform/FileSystemOps.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

namespace FileSystemOps {

namespace {
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString lastErrorText(DWORD code)
{
    return qt_error_string(int(code));
}

qint64 fileTimeNanos(const FILETIME &t)
{
    ULARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = t.dwHighDateTime;
    // 100 ns units since 1601-01-01; only differences are compared, so the epoch stays.
    return qint64(value.QuadPart) * 100;
}

qint64 largeTimeNanos(const LARGE_INTEGER &t)
{
    return qint64(t.QuadPart) * 100;
}
} // namespace

bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *error, unsigned details)
{
    entries->clear();
    WIN32_FIND_DATAW data;
    const std::wstring pattern = native(folder) + L"\\*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) // an empty drive root has not even "." and ".."
            return true;
        if (error)
            *error = lastErrorText(code);
        return false;
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        FolderEntry item;
        item.name = name;
        if (details & ListIdentity)
            item.identity = quint64(fileTimeNanos(data.ftCreationTime));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            item.kind = EntryKind::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = EntryKind::Folder;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            item.kind = EntryKind::Other;
        else
            item.kind = EntryKind::File;
        // The listing's own times lag behind on NTFS (the directory entry is updated lazily), so
        // the file is asked directly.
        if ((details & ListFileStatus) && item.kind == EntryKind::File)
            item.status = fileStatus(folder + u'/' + name);
        entries->append(std::move(item));
    } while (::FindNextFileW(find, &data));
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) {
        if (error)
            *error = lastErrorText(code);
        return false;
    }
    return true;
}

std::optional<FileStatus> fileStatus(const QString &path)
{
    HANDLE handle = ::CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    const bool ok = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                    && ::GetFileSizeEx(handle, &size);
    ::CloseHandle(handle);
    if (!ok || (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    return FileStatus{qint64(size.QuadPart), largeTimeNanos(basic.LastWriteTime), largeTimeNanos(basic.ChangeTime)};
}

bool entryExists(const QString &path)
{
    if (::GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD code = ::GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    if (::MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (error)
        *error = lastErrorText(::GetLastError());
    return false;
}

RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target; without
    // MOVEFILE_COPY_ALLOWED it fails across volumes instead of copying.
    if (::MoveFileExW(native(from).c_str(), native(to).c_str(), 0))
        return RenameOutcome::Renamed;
    const DWORD code = ::GetLastError();
    if (error)
        *error = lastErrorText(code);
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return RenameOutcome::TargetExists;
    if (code == ERROR_NOT_SAME_DEVICE)
        return RenameOutcome::OtherVolume;
    return RenameOutcome::Failed;
}

std::optional<NodeIdentity> nodeIdentity(const QString &path)
{
    HANDLE handle = ::CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok)
        return std::nullopt;
    return NodeIdentity{quint64(info.dwVolumeSerialNumber),
                        (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow)};
}

ReadOutcome readRegularFile(const QString &path, qint64 limit, QByteArray *bytes, FileStatus *status, QString *error)
{
    bytes->clear();
    auto fail = [error](DWORD code) {
        if (error)
            *error = lastErrorText(code);
        return ReadOutcome::Failed;
    };
    HANDLE handle = ::CreateFileW(native(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    struct Closer
    {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{handle};
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return ReadOutcome::NotRegular;
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) || !::GetFileSizeEx(handle, &size))
        return fail(::GetLastError());
    if (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return ReadOutcome::NotRegular;
    if (status)
        *status = FileStatus{qint64(size.QuadPart), largeTimeNanos(basic.LastWriteTime), largeTimeNanos(basic.ChangeTime)};
    if (size.QuadPart > limit)
        return ReadOutcome::TooLarge;
    QByteArray data(qsizetype(size.QuadPart), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        DWORD got = 0;
        const DWORD want = DWORD(qMin<qsizetype>(data.size() - filled, 1 << 20));
        if (!::ReadFile(handle, data.data() + filled, want, &got, nullptr))
            return fail(::GetLastError());
        if (got == 0)
            break;
        filled += got;
    }
    data.truncate(filled);
    *bytes = std::move(data);
    return ReadOutcome::Read;
}

OpenOutcome openRegularFile(const QString &path, QFile &file, QString *error)
{
    // Shared for writing, renaming and deleting, so that the bridge can rotate its log meanwhile.
    HANDLE handle = ::CreateFileW(native(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return OpenOutcome::Missing;
        if (error)
            *error = lastErrorText(code);
        return OpenOutcome::Failed;
    }
    FILE_BASIC_INFO basic;
    if (::GetFileType(handle) != FILE_TYPE_DISK
        || (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
            && (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))) {
        ::CloseHandle(handle);
        return OpenOutcome::NotRegular;
    }
    const int fd = ::_open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        if (error)
            *error = QStringLiteral("Cannot adopt the file handle");
        return OpenOutcome::Failed;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        ::_close(fd); // closes the handle too
        return OpenOutcome::Failed;
    }
    return OpenOutcome::Opened;
}

bool syncFile(QFileDevice &file, QString *error)
{
    if (!file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        if (error)
            *error = lastErrorText(::GetLastError());
        return false;
    }
    return true;
}

void syncFolder(const QString &)
{
    // NTFS journals its metadata; a renamed entry needs no separate flush.
}

} // namespace FileSystemOps
