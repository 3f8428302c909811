#pragma once

#include <QByteArray>
#include <QString>

class HttpsFileServer;

// The update files the local service publishes so that a bridge pointed at it finds an update:
// a manifest at "/Desktop/beta/latest.json" announcing one build for one platform, and a small
// stand-in setup file beside it whose size and MD5 match the manifest.
class UpdateFiles
{
public:
    static constexpr const char *manifestPath = "/Desktop/beta/latest.json";

    // The stand-in setup of `build` (a few bytes of text; it is never meant to run).
    static QByteArray setup(int build);
    static QString setupName(int build);
    // The manifest for `build` on `platform`, the setup named relative to the manifest.
    static QByteArray manifest(int build, const QString &platform);
    // Serves both on `server`.
    static void publish(HttpsFileServer &server, int build, const QString &platform);
};
