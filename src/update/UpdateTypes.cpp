#include "update/UpdateTypes.h"

QString UpdateInfo::fileName() const
{
    // Split before decoding: a "%2F" inside the last segment stays part of the name (and makes
    // the manifest check refuse it as a file name).
    const QString path = url.path(QUrl::FullyEncoded);
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
}

QString UpdateInfo::toText() const
{
    // One pass, so that a "%" in the manifest's texts stays as it is.
    return QStringLiteral("%1 %2 (%3, %4 B, md5 %5)")
        .arg(platform, full(), url.toString(QUrl::FullyEncoded), QString::number(size), md5);
}
