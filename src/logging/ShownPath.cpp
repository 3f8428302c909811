#include "logging/ShownPath.h"

#include <QDir>

QString shownPath(const QString &path)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString clean = QDir::cleanPath(path);
    if (home != QLatin1String("/") && clean.startsWith(home + QLatin1Char('/')))
        return QDir::toNativeSeparators(QStringLiteral("~/") + clean.mid(home.size() + 1));
    return QDir::toNativeSeparators(path);
}
