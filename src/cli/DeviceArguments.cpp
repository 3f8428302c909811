#include "cli/DeviceArguments.h"

#include "catalogue/ModelCatalogue.h"
#include "store/DeviceFieldRules.h"
#include "store/LineSettingChoices.h"
#include "links/TcpSerialManager.h"
#include "store/DeviceKinds.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace {

DeviceArguments::Parsed refused(const QString &text)
{
    return DeviceArguments::Parsed{std::nullopt, text};
}

// A whole number as an int, as the editor's drop-downs give it; anything else as typed.
QVariant numberOrText(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok ? QVariant(number) : QVariant(text);
}

template<typename T>
QString choicesOf(const QList<T> &choices)
{
    QStringList texts;
    for (const T &choice : choices)
        texts.append(QVariant(choice).toString());
    return texts.join(u", ");
}

} // namespace

QStringList DeviceArguments::kinds()
{
    return DeviceKinds::keys();
}

QString DeviceArguments::usage()
{
    return uR"(Usage: quillmarsh devices list [--json]
       quillmarsh devices show SERIAL_ID|NAME [--json]
       quillmarsh devices add KIND --name NAME [options]
       quillmarsh devices remove SERIAL_ID|NAME

With a bridge running, the command goes through it: a name is checked against the service and an
added device is announced at once. Without one the store is changed directly and the next start
announces the device.

A device is given by its serial_id, or by its name when no other device of the account has it.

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

    const bool fiscal = DeviceKinds::isFiscal(kind);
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

    // The options as the editor's fields; the field rules then judge them as they judge the form.
    DeviceEntry entry;
    entry.kind = kind;
    entry.active = !parser.isSet(inactive);
    entry.name = parser.value(name);
    if (fiscal) {
        if (parser.isSet(port) == parser.isSet(address))
            return refused(u"give either --port (a serial line) or --address (a network device)"_s);
        entry.vendor = parser.value(vendor).trimmed();
        if (!entry.vendor.isEmpty() && !ModelCatalogue::vendorLabel(kind, entry.vendor))
            return refused(u"--vendor: unknown manufacturer \"%1\""_s.arg(entry.vendor));
        if (parser.isSet(datecsX) && (kind != u"serial" || entry.vendor != u"datecs"))
            return refused(u"--datecs-x needs a serial device with --vendor datecs"_s);
        entry.datecsX = parser.isSet(datecsX);
        entry.network = parser.isSet(address);
        entry.address = parser.value(address);
        entry.tcpPort = parser.value(tcpPort);
        // A line typed by name is what the editor stores with "Manual Port".
        entry.manualPort = true;
        entry.port = parser.value(port);
        entry.baudRate = numberOrText(parser.value(baud));
        entry.dataBits = numberOrText(parser.value(dataBits));
        entry.parity = parser.value(parity);
        entry.stopBits = parser.value(stopBits);
    } else if (kind == u"local") {
        entry.path = parser.value(printer);
    } else {
        // Folders are taken relative to where the command runs, not where the bridge runs.
        entry.path = kind == u"parallel" ? parser.value(path) : DeviceFieldRules::normalisedFolder(parser.value(path));
        entry.bak = DeviceFieldRules::normalisedFolder(parser.value(bak));
    }

    QStringList problems;
    for (const FieldProblem &problem : DeviceFieldRules::check(entry))
        problems.append(u"--%1: %2"_s.arg(optionOf(problem.field, kind), problem.text) + choicesHint(problem.field));
    if (!problems.isEmpty())
        return refused(problems.join(u"; "));
    return Parsed{DeviceFieldRules::record(entry), QString()};
}

QString DeviceArguments::optionOf(DeviceField field, const QString &kind)
{
    switch (field) {
    case DeviceField::serialId:
        return u"serial-id"_s;
    case DeviceField::name:
        return u"name"_s;
    case DeviceField::address:
        return u"address"_s;
    case DeviceField::tcpPort:
        return u"tcp-port"_s;
    case DeviceField::port:
        return u"port"_s;
    case DeviceField::baudRate:
        return u"baud"_s;
    case DeviceField::dataBits:
        return u"data-bits"_s;
    case DeviceField::parity:
        return u"parity"_s;
    case DeviceField::stopBits:
        return u"stop-bits"_s;
    case DeviceField::path:
        return kind == u"local" ? u"printer"_s : u"path"_s;
    case DeviceField::bak:
        return u"bak"_s;
    }
    return QString();
}

QString DeviceArguments::choicesHint(DeviceField field)
{
    switch (field) {
    case DeviceField::baudRate:
        return u" (one of %1)"_s.arg(choicesOf(LineSettingChoices::baudRates()));
    case DeviceField::dataBits:
        return u" (one of %1)"_s.arg(choicesOf(LineSettingChoices::dataBits()));
    case DeviceField::parity:
        return u" (one of %1)"_s.arg(LineSettingChoices::parities().join(u", "));
    case DeviceField::stopBits:
        return u" (one of %1)"_s.arg(LineSettingChoices::stopBits().join(u", "));
    default:
        return QString();
    }
}
