#include "cli/CliCommands.h"

#include "cli/BridgeStatus.h"
#include "cli/ControlClient.h"
#include "cli/ControlServer.h"
#include "cli/Doctor.h"
#include "cli/DeviceArguments.h"
#include "cli/DeviceRequests.h"
#include "executor/FiscalSimulator.h"
#include "platform/Console.h"
#include "account/AccountLogin.h"
#include "store/CredentialService.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "store/StoreError.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int done = 0;
constexpr int failed = 1;
constexpr int usageProblem = 2;

void out(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

int fail(const QString &text, int code = failed)
{
    std::fputs((u"quillmarsh: "_s + text + u'\n').toLocal8Bit().constData(), stderr);
    return code;
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool testMode()
{
    return FiscalSimulator::enabled();
}

// The running bridge's answer, or nothing when no bridge listens.
std::optional<QJsonObject> askBridge(const QJsonObject &request, QString *problem)
{
    const ControlClient::Result result = ControlClient::ask(ControlServer::socketPath(testMode()), request);
    if (!result.reached)
        return std::nullopt;
    if (!result.answer) {
        *problem = result.error;
        return QJsonObject{{u"ok"_s, false}, {u"error"_s, u"The running bridge: %1"_s.arg(result.error)}};
    }
    return result.answer;
}

std::shared_ptr<CredentialService> openCredentials()
{
    auto credentials = std::make_shared<CredentialService>(DatabaseService(QString(), FiscalSimulator::testMode()),
                                                           EncryptionService());
    credentials->init();
    return credentials;
}

QString where(const QJsonObject &device)
{
    const QString port = device.value(u"port"_s).toString();
    return port.isEmpty() ? device.value(u"raw_path"_s).toString() : port;
}

QString deviceName(const QJsonObject &device)
{
    return DeviceFields::displayName(device.toVariantMap());
}

// Rows of cells as columns, each as wide as its widest cell, two spaces apart; the last column
// is not padded.
QString columns(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row.at(i).size());
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i)
            cells.append(i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i)) : row.at(i));
        text += cells.join(u"  "_s).trimmed() + u'\n';
    }
    return text;
}

// `devices show` for people: the device's fields under labels, in the editor's order.
QString deviceText(const QJsonObject &device)
{
    const DeviceRecord record = device.toVariantMap();
    const QString type = DeviceFields::deviceType(record);
    const bool fiscal = DeviceKinds::isFiscal(type);
    const auto text = [&record](const QString &key) { return DeviceFields::text(record, key); };
    const auto yesNo = [&record](const QString &key) {
        return DeviceFields::flag(record, key) ? u"yes"_s : u"no"_s;
    };
    QList<QStringList> rows{{u"Name:"_s, DeviceFields::displayName(record)},
                            {u"Kind:"_s, u"%1 (%2)"_s.arg(DeviceKinds::label(type), type)},
                            {u"Serial id:"_s, DeviceFields::serialId(record)},
                            {u"Active:"_s, yesNo(u"is_active"_s)}};
    const auto add = [&rows](const QString &label, const QString &value) {
        if (!value.isEmpty())
            rows.append({label, value});
    };
    if (fiscal) {
        add(u"Manufacturer:"_s, text(u"vendor"_s));
        add(u"Model:"_s, text(u"model_name"_s));
        if (type == u"serial")
            add(u"Datecs X series:"_s, yesNo(u"datecs_x"_s));
        add(u"Network target:"_s, text(u"raw_path"_s));
        add(u"Port:"_s, text(u"port"_s));
        if (!text(u"port"_s).isEmpty())
            add(u"Typed by hand:"_s, yesNo(u"manual_port"_s));
        add(u"Speed:"_s, text(u"baud_rate"_s));
        add(u"Data bits:"_s, text(u"data_bits"_s));
        add(u"Parity:"_s, text(u"parity"_s));
        add(u"Stop bits:"_s, text(u"stop_bits"_s));
    } else {
        const QString pathLabel = type == u"parallel" ? u"Printer path:"_s
                                  : type == u"local"  ? u"OS printer:"_s
                                  : type == u"edi"    ? u"EDI folder:"_s
                                                      : u"Folder:"_s;
        add(pathLabel, text(u"raw_path"_s));
        add(u"Bak folder:"_s, text(u"archive_path"_s));
    }
    return columns(rows);
}

} // namespace

int CliCommands::run(const QString &command, const QStringList &arguments)
{
    // A command prints its own outcome; the services' diagnostics (which go to the bridge's log
    // when a bridge runs) would only bury it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // "--fiscal-test" (or QUILLMARSH_FISCAL_TEST) talks to the test-mode bridge and its store.
    FiscalSimulator::configure(arguments, QProcessEnvironment::systemEnvironment());
    QStringList rest = arguments;
    rest.removeAll(u"--fiscal-test"_s);
    if (command == u"login")
        return login(rest);
    if (command == u"devices")
        return devices(rest);
    if (command == u"status")
        return status(rest);
    if (command == u"doctor")
        return doctor(rest);
    return fail(u"unknown command \"%1\""_s.arg(command), usageProblem);
}

int CliCommands::status(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"What the running bridge is doing: the link to the service, the devices with "
                                     "their dots (green: can take a command) and the EDI errors."_s);
    const QCommandLineOption asJson(u"json"_s, u"Answer in JSON."_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"Print this help."_s);
    parser.addOptions({asJson, help});
    if (!parser.parse(QStringList{u"quillmarsh status"_s} + arguments))
        return fail(parser.errorText(), usageProblem);
    if (parser.isSet(help)) {
        out(u"Usage: quillmarsh status [--json]\n\n"_s + parser.applicationDescription() + u'\n');
        return done;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(u"status takes no argument \"%1\""_s.arg(parser.positionalArguments().first()), usageProblem);

    QString problem;
    const std::optional<QJsonObject> answer = askBridge(QJsonObject{{u"command"_s, u"status"_s}}, &problem);
    if (!answer) {
        if (parser.isSet(asJson))
            out(json(QJsonObject{{u"ok"_s, false}, {u"running"_s, false}}));
        return fail(u"no bridge is running (nothing answers at %1)"_s.arg(ControlServer::socketPath(testMode())));
    }
    if (!answer->value(u"ok"_s).toBool())
        return fail(answer->value(u"error"_s).toString());
    out(parser.isSet(asJson) ? json(*answer) : BridgeStatus::text(*answer));
    return done;
}

int CliCommands::login(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Signs the bridge in. The password is asked for (not shown while typed) or, when standard input is not a "
        "terminal, read from its first line; it is never taken from the command line. One real login is tried and "
        "the login is stored only when the service accepts it. A running bridge without a window then signs in "
        "with it."_s);
    const QCommandLineOption domain(u"domain"_s, u"The service's domain, e.g. bridge.example.com."_s, u"domain"_s);
    const QCommandLineOption user(u"user"_s, u"User name."_s, u"user"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"Print this help."_s);
    parser.addOptions({domain, user, help});
    if (!parser.parse(QStringList{u"quillmarsh login"_s} + arguments))
        return fail(parser.errorText(), usageProblem);
    if (parser.isSet(help)) {
        out(u"Usage: quillmarsh login --domain DOMAIN --user USER\n\n"_s + parser.applicationDescription() + u'\n');
        return done;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(u"login takes no argument \"%1\" (the password is asked for)"_s.arg(parser.positionalArguments().first()),
                    usageProblem);
    const QString domainText = parser.value(domain).trimmed();
    const QString userText = parser.value(user).trimmed();
    if (domainText.isEmpty() || userText.isEmpty())
        return fail(u"login needs --domain and --user"_s, usageProblem);

    const bool typing = Console::stdinIsTerminal();
    std::optional<QString> password = Console::readLine(typing ? u"Password for %1 at %2: "_s.arg(userText, domainText)
                                                               : QString(),
                                                        true);
    if (!password || password->isEmpty())
        return fail(u"no password given"_s, usageProblem);

    std::shared_ptr<CredentialService> credentials;
    try {
        credentials = openCredentials();
    } catch (const StoreError &error) {
        return fail(u"the key of the stored login cannot be used: %1"_s.arg(error.message()));
    }
    const std::optional<QString> refusal =
        QCoro::waitFor(AccountLogin::loginAndStore(credentials, domainText, userText, *password));
    password->fill(u'\0');
    if (refusal)
        return fail(u"login refused: %1"_s.arg(*refusal));
    out(u"Signed in as %1 at %2; the login is stored.\n"_s.arg(userText, domainText));

    QString problem;
    const std::optional<QJsonObject> answer = askBridge(QJsonObject{{u"command"_s, u"login-changed"_s}}, &problem);
    if (answer && answer->contains(u"notice"_s))
        out(answer->value(u"notice"_s).toString() + u'\n');
    else if (answer && answer->value(u"ok"_s).toBool())
        out(u"The running bridge signs in with it now.\n"_s);
    return done;
}

int CliCommands::devices(const QStringList &arguments)
{
    if (arguments.isEmpty() || arguments.first() == u"--help" || arguments.first() == u"-h") {
        out(DeviceArguments::usage());
        return arguments.isEmpty() ? usageProblem : done;
    }
    const QString action = arguments.first();
    QStringList rest = arguments.mid(1);
    const bool asJson = rest.removeAll(u"--json"_s) > 0;

    QJsonObject request{{u"command"_s, u"devices"_s}, {u"action"_s, action}};
    if (action == u"list") {
        if (!rest.isEmpty())
            return fail(u"devices list takes no argument \"%1\""_s.arg(rest.first()), usageProblem);
    } else if (action == u"show" || action == u"remove") {
        if (rest.size() != 1 || rest.first().startsWith(u'-'))
            return fail(u"devices %1 takes one serial_id or name"_s.arg(action), usageProblem);
        request.insert(u"serial_id"_s, rest.first());
    } else if (action == u"add") {
        const DeviceArguments::Parsed parsed = DeviceArguments::parseAdd(rest);
        if (!parsed.record)
            return fail(parsed.error, usageProblem);
        request.insert(u"device"_s, DeviceRequests::recordToJson(*parsed.record));
    } else {
        return fail(u"unknown devices action \"%1\": use list, show, add or remove"_s.arg(action), usageProblem);
    }

    QString problem;
    std::optional<QJsonObject> answer = askBridge(request, &problem);
    if (!answer) {
        // No bridge runs: the store of the stored login's account, changed directly.
        std::optional<Login> login;
        try {
            login = openCredentials()->load();
        } catch (const StoreError &error) {
            return fail(u"the stored login cannot be read: %1"_s.arg(error.message()));
        }
        if (!login)
            return fail(u"no stored login: sign in first with \"quillmarsh login --domain DOMAIN --user USER\""_s);
        const DeviceRequests direct{DatabaseService(login->domain, FiscalSimulator::testMode())};
        try {
            answer = QCoro::waitFor(direct.handle(request));
        } catch (const std::exception &error) {
            return fail(QString::fromUtf8(error.what()));
        }
    }
    if (!answer->value(u"ok"_s).toBool())
        return fail(answer->value(u"error"_s).toString());
    if (asJson) {
        out(json(*answer));
        return done;
    }
    if (action == u"list") {
        const QJsonArray devices = answer->value(u"devices"_s).toArray();
        QList<QStringList> rows;
        for (const QJsonValue &value : devices) {
            const QJsonObject device = value.toObject();
            rows.append({device.value(u"serial_id"_s).toString(), device.value(u"device_type"_s).toString(),
                         deviceName(device), where(device),
                         device.value(u"is_active"_s).toBool() ? QString() : u"(inactive)"_s});
        }
        if (devices.isEmpty())
            out(u"No devices.\n"_s);
        else
            out(columns(rows));
    } else if (action == u"show") {
        out(deviceText(answer->value(u"device"_s).toObject()));
    } else if (action == u"add") {
        const QJsonObject device = answer->value(u"device"_s).toObject();
        out(u"Added \"%1\" as %2.\n"_s.arg(deviceName(device), device.value(u"serial_id"_s).toString()));
        if (answer->contains(u"notice"_s))
            out(answer->value(u"notice"_s).toString() + u'\n');
    } else {
        out(u"Removed %1.\n"_s.arg(answer->value(u"serial_id"_s).toString(request.value(u"serial_id"_s).toString())));
    }
    return done;
}

int CliCommands::doctor(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Checks what the bridge needs on this computer, for the stored account and its active devices, and prints "
        "one row per check with ✓ or ✗ and what to do for each ✗. Nothing is sent to a device beyond "
        "opening and closing its line, nothing is sent to the service beyond opening its WebSocket, and nothing is "
        "written but temporary files that go at once. Exits with 0 only when nothing failed."_s);
    const QCommandLineOption asJson(u"json"_s, u"Answer in JSON."_s);
    const QCommandLineOption headless(u"headless"_s, u"For a bridge without a window: leave out display, tray and hot keys."_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"Print this help."_s);
    parser.addOptions({asJson, headless, help});
    if (!parser.parse(QStringList{u"quillmarsh doctor"_s} + arguments))
        return fail(parser.errorText(), usageProblem);
    if (parser.isSet(help)) {
        out(u"Usage: quillmarsh doctor [--json] [--headless]\n\n"_s + parser.applicationDescription() + u'\n');
        return done;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(u"doctor takes no argument \"%1\""_s.arg(parser.positionalArguments().first()), usageProblem);

    Doctor doctor({!parser.isSet(headless), FiscalSimulator::testMode(), DoctorLimits{}});
    // What takes a moment says so on stderr, so that stdout stays the report (or the JSON).
    doctor.onProgress = [](const QString &what) {
        std::fputs((what + u'\n').toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    };
    const DoctorReport report = QCoro::waitFor(doctor.run());
    out(parser.isSet(asJson) ? json(report.json()) : report.text());
    return report.failed() ? failed : done;
}
