#include "platform/windows/WindowsMachineIdentity.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QRegularExpression>

std::optional<QString> WindowsMachineIdentity::parseQueryOutput(const QString &output)
{
    const QString marker = QStringLiteral("REG_SZ");
    const qsizetype first = output.indexOf(marker);
    if (first < 0)
        return std::nullopt;
    const qsizetype start = first + marker.size();
    const qsizetype next = output.indexOf(marker, start);
    QString value = output.mid(start, next < 0 ? -1 : next - start);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    value.remove(blanks);
    return value.toLower();
}

QCoro::Task<std::optional<QString>> WindowsMachineIdentity::machineId()
{
    const QStringList arguments{QStringLiteral("query"),
                                QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"),
                                QStringLiteral("/v"), QStringLiteral("MachineGuid")};
    QProcess reg;
    auto run = qCoro(reg);
    auto starting = run.start(QStringLiteral("reg"), arguments);
    const bool started = co_await starting;
    if (!started)
        co_return std::nullopt;
    auto finishing = run.waitForFinished(timeout);
    const bool finished = co_await finishing;
    if (!finished || reg.exitStatus() != QProcess::NormalExit || reg.exitCode() != 0) {
        reg.kill();
        co_return std::nullopt;
    }
    // reg writes in the console's code page, which is the local 8-bit encoding.
    co_return parseQueryOutput(QString::fromLocal8Bit(reg.readAllStandardOutput()));
}
