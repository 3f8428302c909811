#pragma once

#include "update/UpdateTypes.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The manifest the maker publishes for the update check ("latest.json"): where it lies, and
// what an entry of it must hold before the bridge follows it. Only text in, a checked
// UpdateInfo out; fetching it is the update service's.
class UpdateManifest
{
public:
    // The largest setup file the bridge fetches. A manifest announcing more is not followed:
    // no setup program is that large, and the download would only fill the disk.
    static constexpr qint64 maxSetupBytes = qint64(1) << 30;

    // QUILLMARSH_UPDATE_URL (trimmed) when set and not empty, otherwise the manifest on the
    // build's file server; empty when neither is configured.
    static QString urlFrom(const QProcessEnvironment &environment);

    // The entry of `platform` in a manifest, every field checked; nothing when the manifest is
    // unusable. Each problem goes to `report` once.
    static std::optional<UpdateInfo> parse(const QString &text, const QUrl &manifestUrl, const QString &platform,
                                           const std::function<void(const QString &)> &report);

    // An address the update check may fetch: https with a host.
    static bool isHttps(const QUrl &url);
};
