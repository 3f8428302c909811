#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// A process that has a serial line's device open.
struct LineHolder
{
    qint64 pid = 0;
    QString program; // its name, when the system tells it

    bool operator==(const LineHolder &) const = default;
};

// Other processes that have the device `path` open, as far as this user may see them (on Linux
// only the user's own processes unless it is root). Empty where the system opens serial lines
// exclusively anyway, so that a second opener is refused and the refusal names the cause.
QList<LineHolder> lineHolders(const QString &path);
