#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One checked thing: passed or failed, what was found, and for a failure what to do about it.
struct DoctorRow
{
    QString group;  // the group of checks it belongs to ("Service", "Serial lines", …)
    QString check;  // what was checked ("TLS", "COM3 (Front desk)")
    bool ok = false;
    QString detail; // what was found; never a secret
    QString hint;   // failed only: what to do

    bool operator==(const DoctorRow &) const = default;
};

// What `quillmarsh doctor` found, in the order the checks ran.
class DoctorReport
{
public:
    void pass(const QString &group, const QString &check, const QString &detail);
    void fail(const QString &group, const QString &check, const QString &detail, const QString &hint);

    const QList<DoctorRow> &rows() const { return list; }
    bool failed() const;

    // For people: the rows under their group's title, "✓" or "✗" in front, the hint of a failed
    // row on the line below it, and a closing line.
    QString text() const;
    // For scripts: {"ok", "failed" (how many), "checks": [{"group", "check", "ok", "detail",
    // and "hint" when failed}]}.
    QJsonObject json() const;

private:
    QList<DoctorRow> list;
};
