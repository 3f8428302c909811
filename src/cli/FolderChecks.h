#pragma once

#include "cli/DoctorChecks.h"

#include <QString>

// The folders the bridge reads and writes: each active EDI folder (readable; its Bak folder
// writable, on the same volume or not, with free space), each active local path and shared
// folder (there and writable), each shared printer's path (there), and the log folder. Whether a
// folder is writable is found by making a temporary file in it, which goes at once. Every look
// runs off the event loop within the time limit, so a share that does not answer costs seconds.
class FolderChecks : public DoctorChecks
{
public:
    // Below this much free space next to a Bak folder, the check fails.
    static constexpr qint64 lowSpace = 100LL * 1024 * 1024;

    explicit FolderChecks(std::chrono::milliseconds limit) : limit(limit) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

    // What one look at a folder found.
    struct Look
    {
        bool exists = false;
        bool isFolder = false;
        QString readError;  // a folder that cannot be listed: why
        QString writeError; // with a write test that failed: why
        QString writtenIn;  // the folder the write test used: the folder, or where it would be made
        std::optional<quint64> volume;
        qint64 freeBytes = -1;
    };
    // Blocking: run off the event loop. With `write`, a folder that does not exist yet is tested
    // in the nearest folder above it that does.
    static Look look(const QString &path, bool write);

private:
    // The look within the limit; nothing when it did not come back in time (a failed row is added).
    QCoro::Task<std::optional<Look>> _look(QString path, bool write, QString group, QString check,
                                           DoctorReport &report);
    QCoro::Task<> _ediFolder(DeviceRecord device, DoctorReport &report);
    QCoro::Task<> _targetFolder(DeviceRecord device, DoctorReport &report);
    QCoro::Task<> _logFolder(DoctorReport &report);

    std::chrono::milliseconds limit;
};
