#include "cli/DoctorReport.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

void DoctorReport::pass(const QString &group, const QString &check, const QString &detail)
{
    list.append({group, check, true, detail, QString()});
}

void DoctorReport::fail(const QString &group, const QString &check, const QString &detail, const QString &hint)
{
    list.append({group, check, false, detail, hint});
}

bool DoctorReport::failed() const
{
    return std::any_of(list.begin(), list.end(), [](const DoctorRow &row) { return !row.ok; });
}

QString DoctorReport::text() const
{
    QString text;
    QString group;
    qsizetype failures = 0;
    for (const DoctorRow &row : list) {
        if (row.group != group) {
            group = row.group;
            text += (text.isEmpty() ? QString() : u"\n"_s) + group + u'\n';
        }
        text += u"  %1 %2: %3\n"_s.arg(row.ok ? u"✓"_s : u"✗"_s, row.check, row.detail);
        if (!row.ok) {
            ++failures;
            text += u"      → %1\n"_s.arg(row.hint);
        }
    }
    text += failures == 0 ? u"\nNothing failed.\n"_s
                          : u"\n%1 of %2 checks failed.\n"_s.arg(failures).arg(list.size());
    return text;
}

QJsonObject DoctorReport::json() const
{
    QJsonArray checks;
    int failures = 0;
    for (const DoctorRow &row : list) {
        QJsonObject check{{u"group"_s, row.group}, {u"check"_s, row.check}, {u"ok"_s, row.ok}, {u"detail"_s, row.detail}};
        if (!row.ok) {
            check.insert(u"hint"_s, row.hint);
            ++failures;
        }
        checks.append(check);
    }
    return QJsonObject{{u"ok"_s, failures == 0}, {u"failed"_s, failures}, {u"checks"_s, checks}};
}
