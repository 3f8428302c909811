#include "store/TcpTarget.h"

#include <QRegularExpression>

std::optional<quint16> TcpTarget::portNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

namespace {

// Inside a target the port is digits alone, without blanks.
std::optional<quint16> exactPort(const QString &text)
{
    return text == text.trimmed() ? TcpTarget::portNumber(text) : std::nullopt;
}

} // namespace

std::optional<TcpTarget> TcpTarget::parse(const QVariant &text)
{
    const QString trimmed = text.toString().trimmed();
    if (!trimmed.startsWith(u"tcp:", Qt::CaseInsensitive))
        return std::nullopt;
    const QString r = trimmed.mid(4);
    if (r.isEmpty())
        return std::nullopt;

    if (r.startsWith(u'[')) {
        const qsizetype close = r.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        const QString host = r.mid(1, close - 1);
        if (host.isEmpty())
            return std::nullopt;
        const QString rest = r.mid(close + 1);
        if (rest.isEmpty())
            return TcpTarget{host, defaultPort};
        if (!rest.startsWith(u':'))
            return std::nullopt;
        const std::optional<quint16> port = exactPort(rest.mid(1));
        if (!port)
            return std::nullopt;
        return TcpTarget{host, *port};
    }

    const qsizetype colon = r.lastIndexOf(u':');
    if (colon < 0)
        return TcpTarget{r, defaultPort};
    const QString host = r.left(colon);
    if (host.isEmpty())
        return std::nullopt;
    const std::optional<quint16> port = exactPort(r.mid(colon + 1));
    if (!port)
        return std::nullopt;
    return TcpTarget{host, *port};
}

QString TcpTarget::format(const QString &host, int port)
{
    // One pass: a "%1" in the host (an IPv6 zone index) must not take the port's place.
    return QStringLiteral("tcp:%1:%2").arg(host, QString::number(port));
}
