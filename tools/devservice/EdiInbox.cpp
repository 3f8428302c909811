#include "EdiInbox.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// A serial id becomes a folder name, so it may not name a path of its own.
bool safeFolderName(const QString &serial)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return allowed.match(serial).hasMatch();
}

bool safeFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0)) && name.toUtf8().size() <= 255;
}

// "name.xml", then "name (2).xml", "name (3).xml", … until one is free.
QString freeName(const QDir &folder, const QString &name)
{
    if (!folder.exists(name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!folder.exists(candidate))
            return candidate;
    }
}

} // namespace

EdiInbox::EdiInbox(QString root, QStringList refusePatterns) : root(std::move(root)), refusePatterns(std::move(refusePatterns)) {}

EdiInbox::Outcome EdiInbox::receive(const QJsonObject &request) const
{
    const QJsonValue serial = request.value(QStringLiteral("serial"));
    const QJsonValue fileName = request.value(QStringLiteral("file_name"));
    const QJsonValue size = request.value(QStringLiteral("size"));
    const QJsonValue data = request.value(QStringLiteral("data"));
    if (!serial.isString() || !safeFolderName(serial.toString()))
        return {QStringLiteral("Bad serial"), {}, {}};
    if (!fileName.isString() || !safeFileName(fileName.toString()))
        return {QStringLiteral("Bad file name"), {}, {}};
    if (!data.isString())
        return {QStringLiteral("Bad data"), {}, {}};
    const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {QStringLiteral("Bad data"), {}, {}};
    if (!size.isDouble() || size.toDouble() != double(decoded.decoded.size()))
        return {QStringLiteral("Size mismatch"), {}, {}};

    const QString name = fileName.toString();
    for (const QString &pattern : refusePatterns) {
        const QRegularExpression rule(QRegularExpression::wildcardToRegularExpression(pattern),
                                      QRegularExpression::CaseInsensitiveOption);
        if (rule.match(name).hasMatch())
            return {QStringLiteral("Refused by rule %1").arg(pattern), {}, {}};
    }

    const QDir folder(QDir(root).filePath(serial.toString()));
    if (!QDir().mkpath(folder.path()))
        return {QStringLiteral("Cannot store the file"), {}, {}};
    const QString savedName = freeName(folder, name);
    QSaveFile file(folder.filePath(savedName));
    if (!file.open(QIODevice::WriteOnly) || file.write(decoded.decoded) != decoded.decoded.size() || !file.commit())
        return {QStringLiteral("Cannot store the file"), {}, {}};
    return {QString(),
            QJsonObject{{QStringLiteral("file_name"), savedName}, {QStringLiteral("size"), qint64(decoded.decoded.size())}},
            file.fileName()};
}
