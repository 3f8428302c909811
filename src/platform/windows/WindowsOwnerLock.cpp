#include "platform/OwnerLock.h"

#include <QDir>

#include <windows.h>

namespace {
std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The locked byte lies far past any id, so that readers of the id are not kept out: Windows
// refuses reads of a range another handle has locked.
OVERLAPPED lockedRange()
{
    OVERLAPPED where = {};
    where.Offset = 0;
    where.OffsetHigh = 0x7FFFFFFF;
    return where;
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second)
           && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
           && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}
} // namespace

OwnerLock::Hold OwnerLock::_hold(QString *error)
{
    // Others may read and delete the file while it is held; only the lock keeps them out.
    const HANDLE file = CreateFileW(nativeName(filePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = qt_error_string(int(GetLastError()));
        return Hold::Unavailable;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *error = QStringLiteral("not a regular file");
        return Hold::Unavailable;
    }
    OVERLAPPED where = lockedRange();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION)
            return Hold::Busy;
        *error = qt_error_string(int(code));
        return Hold::Unavailable;
    }
    // A failed write leaves the lock held all the same; the id is only for those who look.
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER
        && WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr))
        SetEndOfFile(file);
    handle = qintptr(file);
    return Hold::Taken;
}

bool OwnerLock::_stillAtPath() const
{
    if (handle == -1)
        return false;
    const HANDLE atPath = CreateFileW(nativeName(filePath).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (atPath == INVALID_HANDLE_VALUE)
        return false;
    const bool same = sameFile(HANDLE(handle), atPath);
    CloseHandle(atPath);
    return same;
}

void OwnerLock::_letGo()
{
    if (handle != -1) {
        // Closing alone frees the range only when the system gets to it; unlocked first, the
        // next owner can take it at once.
        OVERLAPPED where = lockedRange();
        UnlockFileEx(HANDLE(handle), 0, 1, 0, &where);
        CloseHandle(HANDLE(handle));
    }
    handle = -1;
}
