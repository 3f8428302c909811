#pragma once

// Shared by the fuzz targets: one Qt application for the whole run, the bridge's log lines kept
// in memory instead of printed (printing would be most of each run's time), and a check that
// ends the run with a message when a property of the parser does not hold.

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstdint>

namespace fuzz {

// The lines logged since the last clear().
inline QStringList &logLines()
{
    static QStringList lines;
    return lines;
}

inline void startQt()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (app)
        return;
    app = new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        QStringList &lines = logLines();
        if (lines.size() < 10'000)
            lines.append(text);
    });
}

[[noreturn]] inline void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.constData());
    std::abort();
}

inline void check(bool holds, const char *what, const QByteArray &detail = {})
{
    if (!holds)
        fail(what, detail);
}

// Cuts `bytes` into chunks whose lengths come from `lengths` (one byte each, 1..16, cycling);
// an empty `lengths` gives one chunk.
inline QList<QByteArray> chunks(const QByteArray &bytes, const QByteArray &lengths)
{
    QList<QByteArray> out;
    if (lengths.isEmpty()) {
        out.append(bytes);
        return out;
    }
    qsizetype at = 0;
    for (qsizetype i = 0; at < bytes.size(); ++i) {
        const qsizetype length = 1 + quint8(lengths.at(i % lengths.size())) % 16;
        out.append(bytes.mid(at, length));
        at += length;
    }
    return out;
}

} // namespace fuzz
