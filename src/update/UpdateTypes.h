#pragma once

#include <QString>
#include <QUrl>

#include <exception>

// A newer build announced by the update manifest, after every field has been checked.
struct UpdateInfo
{
    QString platform; // the manifest's platform key ("linux", "windows")
    QString version;  // the human version text, "?" when the manifest gives none
    int build = 0;
    QUrl url;         // the setup file, absolute (resolved against the manifest's address)
    qint64 size = 0;  // bytes
    QString md5;      // 32 lower-case hex digits

    // "{version}+{build}".
    QString full() const { return version + u'+' + QString::number(build); }
    // "v{build}", as the tray and the notifications name a build.
    QString label() const { return QStringLiteral("v%1").arg(build); }
    // The last segment of the URL's path, percent-decoded.
    QString fileName() const;
    // "{platform} {full} ({url}, {size} B, md5 {md5})", for the log.
    QString toText() const;

    bool operator==(const UpdateInfo &) const = default;
};

// What one check of the manifest found.
enum class UpdateCheck {
    upToDate,      // nothing newer (or nothing usable) is published
    available,     // a newer build is published and its file is on the server
    notReady,      // a newer build is published, but its file is missing or of another size
    unreachable,   // the manifest could not be fetched
    notConfigured, // this bridge knows no update server: nothing was fetched
};

// What the update service is doing.
enum class UpdatePhase { idle, downloading, waiting, installing, failed };

// A failed update step; the message is what the user and the log are told.
class UpdateError : public std::exception
{
public:
    explicit UpdateError(QString message) : message(std::move(message)), bytes(this->message.toUtf8()) {}
    const QString &text() const { return message; }
    const char *what() const noexcept override { return bytes.constData(); }

private:
    QString message;
    QByteArray bytes;
};
