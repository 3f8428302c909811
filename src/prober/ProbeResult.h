#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What the prober learned about one line: the protocol and model it recognised at a speed, or,
// without protocol and model, that something answered there but was not recognised.
struct ProbeResult
{
    QString port;
    int baudRate = 0;
    std::optional<QString> protocol;  // a probe protocol name ("datecsX", "datecs", ...)
    std::optional<QString> modelName;

    bool recognised() const { return modelName.has_value(); }

    // The start of a device record for the editor (device type, vendor, X framing, port, speed
    // and model), only for a recognised device.
    std::optional<QVariantMap> toDevicePreset() const;

    bool operator==(const ProbeResult &) const = default;
};

// One attempt about to be made: `index` attempts were made before it, of `total` expected now.
struct ProbeStep
{
    int index = 0;
    int total = 0;
    QString port;
    int baudRate = 0;
    QString protocol;

    bool operator==(const ProbeStep &) const = default;
};
