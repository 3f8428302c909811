#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The TCP target of a networked fiscal device or pay terminal, written "tcp:{host}:{port}" in
// its record's raw_path.
struct TcpTarget
{
    // The port of a target that names none, and of a network port field that is not a number.
    static constexpr quint16 defaultPort = 4999;

    QString host;
    quint16 port = defaultPort;
    bool operator==(const TcpTarget &) const = default;

    // Reads "tcp:{host}:{port}", "tcp:{host}", "tcp:[{ipv6}]:{port}" or "tcp:[{ipv6}]" (prefix in
    // any case, blanks around ignored). Without brackets the host ends at the last colon.
    static std::optional<TcpTarget> parse(const QVariant &text);
    // "tcp:{host}:{port}", never with brackets.
    static QString format(const QString &host, int port);
    // A TCP port as typed: a whole number from 1 to 65535, digits only (blanks around ignored).
    static std::optional<quint16> portNumber(const QString &text);
};
