#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// A CUPS scheduler of the test's own: configuration, spool, cache, state and logs in a temporary
// directory, listening only on a local socket there. CUPS_SERVER points the client library (and
// the lpadmin/cupsdisable/cupsreject tools) at it for the rest of the process. Queues print through
// the socket backend to a TCP port on 127.0.0.1 that the test listens on.
class PrivateCupsd
{
public:
    ~PrivateCupsd() { stop(); }

    // Empty on success; otherwise why the scheduler could not be started here.
    QString start()
    {
        const QString cupsd = QStringLiteral("/usr/sbin/cupsd");
        if (!QFile::exists(cupsd))
            return QStringLiteral("cupsd is not installed");
        if (!dir.isValid())
            return QStringLiteral("no temporary directory");
        // Jobs run as the unprivileged "lp" user, which must reach the spool below.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
        for (const char *sub : {"conf", "spool", "cache", "state", "tmp", "log"})
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        socket = dir.filePath(QStringLiteral("cups.sock"));

        writeFile(QStringLiteral("conf/cups-files.conf"),
                  QStringLiteral("ServerRoot %1/conf\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                                 "TempDir %1/tmp\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                                 "PageLog %1/log/page_log\nPrintcap %1/printcap\n")
                      .arg(dir.path()));
        writeFile(QStringLiteral("conf/cupsd.conf"),
                  QStringLiteral("Listen %1\nLogLevel info\nBrowsing No\nDefaultShared No\nWebInterface No\n"
                                 "DefaultAuthType None\nPreserveJobHistory Yes\n"
                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                      .arg(socket));

        qputenv("CUPS_SERVER", socket.toLocal8Bit());
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), dir.filePath(QStringLiteral("conf/cupsd.conf")),
                             QStringLiteral("-s"), dir.filePath(QStringLiteral("conf/cups-files.conf"))});
        if (!daemon.waitForStarted(5000))
            return QStringLiteral("cupsd did not start: %1").arg(daemon.errorString());
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (daemon.state() != QProcess::Running)
                return QStringLiteral("cupsd stopped at once: %1 %2").arg(QString::fromLocal8Bit(daemon.readAll()), errorLog());
            QLocalSocket probe;
            probe.connectToServer(socket);
            if (probe.waitForConnected(200))
                return QString();
            QTest::qWait(100);
        }
        return QStringLiteral("cupsd did not answer within 15 s: %1").arg(errorLog());
    }

    void stop()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(5000))
                daemon.kill();
            daemon.waitForFinished(2000);
        }
    }

    // Runs a CUPS tool against this scheduler; empty on success, else its output.
    QString tool(const QString &name, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}),
                      arguments);
        if (!process.waitForFinished(15000))
            return QStringLiteral("%1 did not finish").arg(name);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("%1 failed: %2").arg(name, QString::fromLocal8Bit(process.readAll()));
        return QString();
    }

    // A raw queue that sends every job unchanged to 127.0.0.1:port.
    QString addQueue(const QString &name, const QString &info, quint16 port)
    {
        return tool(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-D"), info, QStringLiteral("-v"),
                     QStringLiteral("socket://127.0.0.1:%1/?snmp=false&waiteof=false").arg(port)});
    }

    QString errorLog() const
    {
        QFile log(dir.filePath(QStringLiteral("log/error_log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(2000)) : QString();
    }

    QString socketPath() const { return socket; }

private:
    void writeFile(const QString &relative, const QString &text)
    {
        QFile file(dir.filePath(relative));
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toLocal8Bit());
    }

    QTemporaryDir dir;
    QString socket;
    QProcess daemon;
};
