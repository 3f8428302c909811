#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

// Writes bytes to the device's current link. A serial line that raises an error throws
// LinkWriteError; the other links report their failures inside their managers.
using LinkWriter = std::function<void(const QByteArray &bytes)>;

class LinkWriteError : public std::runtime_error
{
public:
    explicit LinkWriteError(const QString &text) : std::runtime_error(text.toStdString()) {}
};
