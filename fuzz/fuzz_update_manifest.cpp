// The update manifest ("latest.json") from the maker's file server: its entry for this platform
// decides which setup program the bridge downloads and runs. Input: the manifest text.
//
// What must hold: an accepted entry points at an https address, announces a build from 1 up and a
// size from 1 up, carries 32 lower-case hex digits of MD5, and names a setup file whose download
// ("{name}.part" in the download folder) stays in that folder; each refused manifest tells why.
#include "FuzzSupport.h"

#include "update/UpdateManifest.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    int problems = 0;
    const std::optional<UpdateInfo> info =
        UpdateManifest::parse(text, QUrl(QStringLiteral("https://files.example/updates/latest.json")),
                              QStringLiteral("linux"), [&problems](const QString &) { ++problems; });
    if (!info) {
        fuzz::check(problems == 1, "a refused manifest did not give exactly one reason");
        return 0;
    }
    fuzz::check(problems == 0, "an accepted manifest reported a problem");
    const QByteArray detail = info->toText().toUtf8();
    fuzz::check(info->url.isValid() && info->url.scheme() == u"https" && !info->url.host().isEmpty(),
                "the setup file does not come over https", detail);
    fuzz::check(info->build >= 1 && info->size >= 1, "build or size below 1", detail);
    static const QRegularExpression md5(QStringLiteral("^[0-9a-f]{32}$"));
    fuzz::check(md5.match(info->md5).hasMatch(), "the MD5 is not 32 lower-case hex digits", detail);
    const QString folder = QStringLiteral("/tmp/update-folder");
    const QString name = info->fileName();
    const QString download = QDir::cleanPath(folder + u'/' + name + QStringLiteral(".part"));
    fuzz::check(!name.isEmpty() && download.startsWith(folder + u'/') && !download.mid(folder.size() + 1).contains(u'/'),
                "the download leaves its folder", detail);
    return 0;
}
