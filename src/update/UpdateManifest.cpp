#include "update/UpdateManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

#ifndef QUILLMARSH_DEFAULT_UPDATE_SERVER
#define QUILLMARSH_DEFAULT_UPDATE_SERVER ""
#endif

namespace {

constexpr auto manifestPath = "/Desktop/beta/latest.json";

// A JSON number that is a whole number of at least 1 (and small enough for `limit`).
std::optional<qint64> positiveInteger(const QJsonValue &value, double limit)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 1 || number > limit || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

// A name that stays inside the download folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(0));
}

} // namespace

bool UpdateManifest::isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

QString UpdateManifest::urlFrom(const QProcessEnvironment &environment)
{
    const QString fromEnvironment = environment.value(u"QUILLMARSH_UPDATE_URL"_s).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QString server = QString::fromUtf8(QUILLMARSH_DEFAULT_UPDATE_SERVER).trimmed();
    while (server.endsWith(u'/'))
        server.chop(1);
    return server.isEmpty() ? QString() : server + QString::fromLatin1(manifestPath);
}

std::optional<UpdateInfo> UpdateManifest::parse(const QString &text, const QUrl &manifestUrl, const QString &platform,
                                                const std::function<void(const QString &)> &report)
{
    const auto fail = [&report](const QString &problem) -> std::optional<UpdateInfo> {
        if (report)
            report(problem);
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(u"latest.json is not JSON — %1"_s.arg(parseError.errorString()));
    if (!document.isObject() || !document.object().value(u"platforms"_s).isObject())
        return fail(u"latest.json has no \"platforms\""_s);
    const QJsonValue entry = document.object().value(u"platforms"_s).toObject().value(platform);
    if (entry.isUndefined() || entry.isNull())
        return fail(u"latest.json has no \"%1\" yet"_s.arg(platform));
    if (!entry.isObject())
        return fail(u"\"%1\" in latest.json is not an object"_s.arg(platform));

    const QJsonObject fields = entry.toObject();
    const std::optional<qint64> build = positiveInteger(fields.value(u"build"_s), 2147483647.0);
    const QJsonValue urlValue = fields.value(u"url"_s);
    const bool urlGiven = urlValue.isString() && !urlValue.toString().trimmed().isEmpty();
    // JSON numbers are exact up to 2^53.
    const std::optional<qint64> size = positiveInteger(fields.value(u"size"_s), 9007199254740992.0);
    const QJsonValue md5Value = fields.value(u"md5"_s);
    static const QRegularExpression md5Pattern(u"^[0-9a-fA-F]{32}$"_s);
    const bool md5Given = md5Value.isString() && md5Pattern.match(md5Value.toString()).hasMatch();

    QStringList wrong;
    if (!build)
        wrong.append(u"build"_s);
    if (!urlGiven)
        wrong.append(u"url"_s);
    if (!size)
        wrong.append(u"size"_s);
    if (!md5Given)
        wrong.append(u"md5"_s);
    if (!wrong.isEmpty())
        return fail(u"\"%1\" in latest.json lacks %2"_s.arg(platform, wrong.join(u", "_s)));

    if (*size > maxSetupBytes)
        return fail(u"\"%1\" in latest.json announces %2 B, more than a setup program may have (%3 B)"_s.arg(
            platform, QString::number(*size), QString::number(maxSetupBytes)));

    UpdateInfo info;
    info.platform = platform;
    const QJsonValue version = fields.value(u"version"_s);
    info.version = version.isString() && !version.toString().isEmpty() ? version.toString() : u"?"_s;
    info.build = int(*build);
    info.url = manifestUrl.resolved(QUrl(urlValue.toString().trimmed()));
    info.size = *size;
    info.md5 = md5Value.toString().toLower();
    // The setup file is run, so it comes over https only, and its name becomes a file in the
    // download folder, so it may not reach outside it.
    if (!isHttps(info.url) || !isPlainFileName(info.fileName()))
        return fail(u"\"%1\" in latest.json points at %2, which is not an https file address"_s.arg(
            platform, info.url.toString(QUrl::FullyEncoded)));
    return info;
}
