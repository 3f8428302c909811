#pragma once

#include <QStringList>
#include <QtGlobal>

// Catches what reaches the console (Qt's message handler) while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        current = this;
        previous = qInstallMessageHandler(&ConsoleCapture::handle);
    }
    ~ConsoleCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines;

    bool contains(const QString &text) const
    {
        for (const QString &line : lines)
            if (line.contains(text))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (current)
            current->lines.append(message);
    }
    static inline ConsoleCapture *current = nullptr;
    QtMessageHandler previous = nullptr;
};
