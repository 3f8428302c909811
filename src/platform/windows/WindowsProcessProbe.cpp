#include "platform/windows/WindowsProcessProbe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <optional>

namespace {
// tasklist's standard output for the process; nothing when it cannot be run or fails.
std::optional<QString> tasklist(qint64 pid, const QStringList &extra)
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist"),
                   QStringList{QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/NH")}
                       + extra);
    if (!tasklist.waitForFinished(10000) || tasklist.exitStatus() != QProcess::NormalExit
        || tasklist.exitCode() != 0) {
        tasklist.kill();
        return std::nullopt;
    }
    // tasklist writes in the console's code page, which is the local 8-bit encoding.
    return QString::fromLocal8Bit(tasklist.readAllStandardOutput());
}
} // namespace

WindowsProcessProbe::WindowsProcessProbe(const QString &program)
    : program(QFileInfo(program.isEmpty() ? QCoreApplication::applicationFilePath() : program).fileName())
{
}

bool WindowsProcessProbe::isRunning(qint64 pid) const
{
    const std::optional<QString> listing = tasklist(pid, {});
    // Whole-number match, so pid 12 is not found inside "4123".
    const QRegularExpression wholeId(QStringLiteral("(?<!\\d)%1(?!\\d)").arg(pid));
    return listing && listing->contains(wholeId);
}

bool WindowsProcessProbe::runsThisProgram(qint64 pid) const
{
    const std::optional<QString> listing = tasklist(pid, {QStringLiteral("/FO"), QStringLiteral("CSV")});
    if (!listing)
        return false;
    // One row per process: "image name","pid","session name","session#","mem usage".
    static const QRegularExpression row(QStringLiteral("^\"([^\"]*)\",\"(\\d+)\""),
                                        QRegularExpression::MultilineOption);
    for (auto match = row.globalMatch(*listing); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(2).toLongLong() == pid)
            return !program.isEmpty() && found.captured(1).compare(program, Qt::CaseInsensitive) == 0;
    }
    return false;
}
