#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// Runs the built programs the way a user at a terminal without a desktop does: a throw-away
// home, no display, nothing of the test's own session.
struct CliProcess
{
    struct Outcome
    {
        bool finished = false;
        int exitCode = -1;
        QString out;
        QString err;
    };

    QTemporaryDir home;
    QProcessEnvironment environment;

    CliProcess()
    {
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                                 "QT_QPA_PLATFORM", "QUILLMARSH_FISCAL_TEST"})
            environment.remove(QString::fromLatin1(name));
    }

    static QString program(const QString &name)
    {
        const QString binary = qEnvironmentVariable("QUILLMARSH_BINARY_DIR");
        return name == QLatin1String("quillmarsh") ? binary + QStringLiteral("/quillmarsh")
                                                   : binary + QStringLiteral("/tools/") + name;
    }

    QString supportDir() const { return home.path() + QStringLiteral("/.local/share/quillmarsh"); }
    QString logFile() const { return supportDir() + QStringLiteral("/logs/quillmarsh.log"); }

    // Starts `name` with `arguments` (a command ends by itself; a bridge is stopped by the caller).
    void start(QProcess &process, const QString &name, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment);
        process.start(program(name), arguments);
    }

    // Runs a command to its end, feeding `input` on standard input. The event loop turns while
    // it runs, so a service in the test process answers it.
    Outcome run(const QString &name, const QStringList &arguments, const QByteArray &input = {},
                int timeoutMs = 60000) const
    {
        QProcess process;
        start(process, name, arguments);
        Outcome outcome;
        if (!process.waitForStarted())
            return outcome;
        process.write(input);
        process.closeWriteChannel();
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        outcome.finished = process.state() == QProcess::NotRunning;
        if (!outcome.finished) {
            process.kill();
            process.waitForFinished();
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }
};
