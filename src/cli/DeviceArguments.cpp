#include "cli/DeviceArguments.h"

#include "catalogue/ModelCatalogue.h"
#include "links/LineSettingChoices.h"
#include "links/TcpSerialManager.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

std::optional<int> wholeNumber(const QString &text)
{
    static const QRegularExpression digits(u"^[0-9]+$"_s);
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QString absoluteFolder(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? trimmed : QDir::cleanPath(QDir::current().absoluteFilePath(trimmed));
}

DeviceArguments::Parsed refused(const QString &text)
{
    return DeviceArguments::Parsed{std::nullopt, text};
}

} // namespace

const QStringList &DeviceArguments::kinds()
{
    static const QStringList all{u"serial"_s, u"pos"_s, u"parallel"_s, u"local"_s, u"path"_s, u"share"_s, u"edi"_s};
    return all;
}

QString DeviceArguments::usage()
{
    return uR"(Usage: quillmarsh devices list [--json]
       quillmarsh devices show SERIAL_ID [--json]
       quillmarsh devices add KIND --name NAME [options]
       quillmarsh devices remove SERIAL_ID

With a bridge running, the command goes through it: a name is checked against the service and an
added device is announced at once. Without one the store is changed directly and the next start
announces the device.

Kinds and their options (as in the device editor):
  serial, pos   fiscal printer, pay terminal
                --port LINE (e.g. /dev/ttyUSB0)  or  --address HOST [--tcp-port N] (default 4999)
                --vendor KEY (serial: datecs, eltrade, tremol, daisy, mypos, direct; pos: datecs, dsk)
                --datecs-x  --baud N (115200)  --data-bits N (8)  --parity P (None)  --stop-bits S (1)
  parallel      shared printer: --path \\server\printer
  local         local printer: --printer OS_PRINTER
  path, share   local path, shared folder: --path FOLDER
  edi           EDI folder: --path FOLDER --bak FOLDER
Every kind: --inactive stores the device switched off.
)"_s;
}

DeviceArguments::Parsed DeviceArguments::parseAdd(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption name(u"name"_s, QString(), u"name"_s);
    const QCommandLineOption port(u"port"_s, QString(), u"line"_s);
    const QCommandLineOption address(u"address"_s, QString(), u"host"_s);
    const QCommandLineOption tcpPort(u"tcp-port"_s, QString(), u"port"_s, QString::number(TcpSerialManager::defaultPort));
    const QCommandLineOption vendor(u"vendor"_s, QString(), u"key"_s);
    const QCommandLineOption datecsX(u"datecs-x"_s, QString());
    const QCommandLineOption baud(u"baud"_s, QString(), u"rate"_s, u"115200"_s);
    const QCommandLineOption dataBits(u"data-bits"_s, QString(), u"bits"_s, u"8"_s);
    const QCommandLineOption parity(u"parity"_s, QString(), u"parity"_s, u"None"_s);
    const QCommandLineOption stopBits(u"stop-bits"_s, QString(), u"bits"_s, u"1"_s);
    const QCommandLineOption path(u"path"_s, QString(), u"path"_s);
    const QCommandLineOption bak(u"bak"_s, QString(), u"folder"_s);
    const QCommandLineOption printer(u"printer"_s, QString(), u"printer"_s);
    const QCommandLineOption inactive(u"inactive"_s, QString());
    parser.addOptions({name, port, address, tcpPort, vendor, datecsX, baud, dataBits, parity, stopBits, path, bak,
                       printer, inactive});
    parser.addPositionalArgument(u"kind"_s, QString());
    if (!parser.parse(QStringList{u"quillmarsh devices add"_s} + arguments))
        return refused(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return refused(u"give one kind: %1"_s.arg(kinds().join(u", ")));
    const QString kind = positional.first();
    if (!kinds().contains(kind))
        return refused(u"unknown kind \"%1\": use one of %2"_s.arg(kind, kinds().join(u", ")));

    const bool fiscal = kind == u"serial" || kind == u"pos";
    // Options of another kind would be silently dropped: say so instead.
    const QList<QCommandLineOption> fiscalOnly{port, address, tcpPort, vendor, datecsX, baud, dataBits, parity, stopBits};
    for (const QCommandLineOption &option : fiscalOnly) {
        if (!fiscal && parser.isSet(option))
            return refused(u"--%1 is not an option of %2 devices"_s.arg(option.names().first(), kind));
    }
    if (fiscal && (parser.isSet(path) || parser.isSet(bak) || parser.isSet(printer)))
        return refused(u"--path, --bak and --printer are not options of %1 devices"_s.arg(kind));
    if (kind != u"edi" && parser.isSet(bak))
        return refused(u"--bak is an option of edi devices only"_s);
    if (kind != u"local" && parser.isSet(printer))
        return refused(u"--printer is an option of local devices only"_s);
    if (kind == u"local" && parser.isSet(path))
        return refused(u"a local printer is chosen with --printer"_s);

    DeviceRecord record;
    record.insert(u"device_type"_s, kind);
    record.insert(u"is_active"_s, !parser.isSet(inactive));
    const QString nameText = parser.value(name).trimmed();
    if (nameText.isEmpty())
        return refused(u"--name: Required"_s);

    if (fiscal) {
        if (parser.isSet(port) == parser.isSet(address))
            return refused(u"give either --port (a serial line) or --address (a network device)"_s);
        const QString vendorKey = parser.value(vendor).trimmed();
        if (!vendorKey.isEmpty() && !ModelCatalogue::vendorLabel(kind, vendorKey))
            return refused(u"--vendor: unknown manufacturer \"%1\""_s.arg(vendorKey));
        if (parser.isSet(datecsX) && (kind != u"serial" || vendorKey != u"datecs"))
            return refused(u"--datecs-x needs a serial device with --vendor datecs"_s);
        const std::optional<int> baudRate = wholeNumber(parser.value(baud));
        if (!baudRate || !LineSettingChoices::baudRates().contains(*baudRate))
            return refused(u"--baud: Required (one of the editor's speeds, e.g. 9600 or 115200)"_s);
        const std::optional<int> bits = wholeNumber(parser.value(dataBits));
        if (!bits || !LineSettingChoices::dataBits().contains(*bits))
            return refused(u"--data-bits: Required (4 to 8)"_s);
        const QStringList &parities = LineSettingChoices::parities();
        if (!parities.contains(parser.value(parity)))
            return refused(u"--parity: Required (%1)"_s.arg(parities.join(u", ")));
        const QStringList &stopBitChoices = LineSettingChoices::stopBits();
        if (!stopBitChoices.contains(parser.value(stopBits)))
            return refused(u"--stop-bits: Required (%1)"_s.arg(stopBitChoices.join(u", ")));

        record.insert(u"vendor"_s, textOrNull(vendorKey));
        record.insert(u"model_id"_s, QVariant());
        record.insert(u"model_name"_s, QVariant());
        record.insert(u"model_image"_s, QVariant());
        record.insert(u"model_images"_s, QVariant());
        record.insert(u"printer_name"_s, nameText);
        record.insert(u"datecs_x"_s, parser.isSet(datecsX));
        record.insert(u"baud_rate"_s, *baudRate);
        record.insert(u"data_bits"_s, *bits);
        record.insert(u"parity"_s, parser.value(parity));
        record.insert(u"stop_bits"_s, parser.value(stopBits));
        if (parser.isSet(address)) {
            const QString host = parser.value(address).trimmed();
            if (host.isEmpty())
                return refused(u"--address: Please enter an address"_s);
            const std::optional<int> networkPort = wholeNumber(parser.value(tcpPort));
            if (!networkPort || *networkPort < 1 || *networkPort > 65535)
                return refused(u"--tcp-port: Invalid"_s);
            record.insert(u"manual_port"_s, false);
            record.insert(u"port"_s, QVariant());
            record.insert(u"raw_path"_s, TcpSerialManager::targetFor(host, *networkPort));
        } else {
            const QString line = parser.value(port).trimmed();
            if (line.isEmpty())
                return refused(u"--port: Please enter a port"_s);
            // A line typed by name is what the editor stores with "Manual Port".
            record.insert(u"manual_port"_s, true);
            record.insert(u"port"_s, line);
            record.insert(u"raw_path"_s, QVariant());
        }
        return Parsed{record, QString()};
    }

    record.insert(u"raw_name"_s, nameText);
    if (kind == u"local") {
        record.insert(u"raw_path"_s, parser.value(printer).trimmed());
        if (parser.value(printer).trimmed().isEmpty())
            return refused(u"--printer: Please select a printer"_s);
        return Parsed{record, QString()};
    }
    const QString target = kind == u"parallel" ? parser.value(path).trimmed() : absoluteFolder(parser.value(path));
    if (target.isEmpty())
        return refused(kind == u"edi" ? u"--path: Please choose the EDI folder"_s
                       : kind == u"parallel" ? u"--path: Required"_s
                                             : u"--path: Please enter a path"_s);
    record.insert(u"raw_path"_s, target);
    if (kind == u"edi") {
        const QString backup = absoluteFolder(parser.value(bak));
        if (backup.isEmpty())
            return refused(u"--bak: Please choose the Bak folder"_s);
        record.insert(u"archive_path"_s, backup);
    }
    return Parsed{record, QString()};
}
