#include "platform/LineHolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QList<LineHolder> lineHolders(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const qint64 self = QCoreApplication::applicationPid();
    QList<LineHolder> holders;
    // Each process's open files are links in /proc/{pid}/fd; those of other users' processes
    // cannot be read without root and are passed over.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid == self)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(name);
        const QStringList fds = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (QFile::symLinkTarget(fdFolder + u'/' + fd) != target)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(name));
            const QString program =
                comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            holders.append({pid, program});
            break;
        }
    }
    return holders;
}
