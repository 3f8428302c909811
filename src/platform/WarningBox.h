#pragma once

#include <QString>

#include <memory>

// A modal warning with one OK button. Returns when the user has closed it; failures to show it
// are swallowed because callers go on (or end) either way.
class WarningBox
{
public:
    virtual ~WarningBox() = default;
    virtual void show(const QString &caption, const QString &text) = 0;

    static std::unique_ptr<WarningBox> createNative();
};
