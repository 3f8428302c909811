#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Opens an address in the user's default browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when no browser could be started.
    virtual bool open(const QUrl &url) = 0;
    // Why the last open failed.
    virtual QString lastError() const { return QString(); }

    // Implemented beside the widget-side platform pieces.
    static std::unique_ptr<UrlOpener> createNative();
};
