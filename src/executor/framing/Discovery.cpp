#include "executor/framing/Discovery.h"

#include "executor/framing/Datecs.h"
#include "executor/framing/PayTerminal.h"
#include "executor/framing/Printec.h"
#include "executor/framing/Tremol.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Latin-1 keeps one character per byte, whatever the printer sends above 0x7F.
QString characters(const QByteArray &bytes) { return QString::fromLatin1(bytes); }

// The Datecs data field: classic replies carry the status after a 0x04 inside it; X replies
// have their status after the last 0x05 cut off by the extractor already.
std::optional<QString> datecsModel(const QByteArray &received, bool x)
{
    const qsizetype start = received.indexOf('\x01');
    if (start < 0)
        return std::nullopt;
    const QByteArray frame = received.mid(start);
    if (frame.size() < 14 || frame.back() != '\x03')
        return std::nullopt;
    std::optional<QByteArray> data = x ? DatecsFraming::_parseDatecs4(frame) : DatecsFraming::_parseDatecs1(frame);
    if (!data)
        return std::nullopt;
    if (!x) {
        const qsizetype separator = data->indexOf('\x04');
        if (separator >= 0)
            data->truncate(separator);
    }
    const QString text = characters(*data);
    const QStringList tabFields = text.split(u'\t');
    if (tabFields.size() >= 2 && !tabFields.at(1).trimmed().isEmpty())
        return tabFields.at(1).trimmed();
    if (x)
        return std::nullopt;
    const QStringList commaFields = text.split(u',');
    if (commaFields.size() >= 5 && !commaFields.at(0).trimmed().isEmpty())
        return commaFields.at(0).trimmed();
    return std::nullopt;
}

std::optional<QString> tremolModel(const QByteArray &received)
{
    const qsizetype start = received.indexOf('\x02');
    if (start < 0)
        return std::nullopt;
    const QByteArray frame = received.mid(start);
    if (frame.size() < 8 || frame.back() != '\x0A')
        return std::nullopt;
    const QStringList fields = characters(frame.mid(4, frame.size() - 3 - 4)).split(u';');
    if (fields.size() >= 4 && !fields.at(3).trimmed().isEmpty())
        return fields.at(3).trimmed();
    return std::nullopt;
}

std::optional<QString> payTerminalModel(const QByteArray &received)
{
    const qsizetype start = received.indexOf('\x3E');
    if (start < 0)
        return std::nullopt;
    const QByteArray frame = received.mid(start);
    if (frame.size() < 6 || frame.at(1) != '\x00' || frame.at(2) != '\x00')
        return std::nullopt;
    const int length = quint8(frame.at(3)) * 256 + quint8(frame.at(4));
    if (frame.size() < length + 6)
        return std::nullopt;
    QByteArray data = frame.mid(5, length);
    const qsizetype end = data.indexOf('\x00');
    if (end >= 0)
        data.truncate(end);
    const QString model = characters(data).trimmed();
    if (model.isEmpty())
        return std::nullopt;
    return model;
}

std::optional<QString> readPrintec(const QByteArray &received)
{
    const qsizetype stx = received.indexOf(Printec::STX);
    if (stx < 0)
        return std::nullopt;
    const qsizetype etx = received.indexOf(Printec::ETX, stx + 1);
    if (etx < 0 || etx + 1 >= received.size())
        return std::nullopt;
    const QByteArray message = received.mid(stx + 1, etx - stx - 1);
    if (quint8(received.at(etx + 1)) != Printec::lrc(message))
        return std::nullopt;
    const std::optional<PrintecHeader> header = PrintecHeader::parse(message);
    if (!header || !header->isResponse || header->kind != u"00")
        return std::nullopt;
    return DiscoveryFraming::printecModel();
}

} // namespace

QString DiscoveryFraming::printecModel() { return u"Verifone V200T"_s; }

std::optional<QByteArray> DiscoveryFraming::frame(const QString &protocol, QString *error)
{
    if (protocol == u"datecs")
        return DatecsFraming::_buildDatecs(0x20, 0x5A, u"\t"_s);
    if (protocol == u"datecsX")
        return DatecsFraming::_buildDatecsX(0x23, 0x5A, u"\t"_s);
    if (protocol == u"tremol")
        return TremolFraming::_buildTremol(0x20, 0x21, QString());
    if (protocol == u"pay_terminal")
        return PayTerminalFraming::_buildPos(0x3D, QString(QChar(0x06))).frame;
    if (protocol == u"printec")
        return Printec::frame(Printec::handshake(1));
    if (error)
        *error = u"unknown probe protocol: %1"_s.arg(protocol);
    return std::nullopt;
}

QByteArray DiscoveryFraming::datecsRetryFrame() { return DatecsFraming::_buildDatecs(0x21, 0x5A, QString()); }

std::optional<QString> DiscoveryFraming::identify(const QString &protocol, const QByteArray &received)
{
    if (protocol == u"datecs")
        return datecsModel(received, false);
    if (protocol == u"datecsX")
        return datecsModel(received, true);
    if (protocol == u"tremol")
        return tremolModel(received);
    if (protocol == u"pay_terminal")
        return payTerminalModel(received);
    if (protocol == u"printec")
        return readPrintec(received);
    return std::nullopt;
}
