// quillmarsh-devservice: a local stand-in for the cloud service, so that the bridge can be tried
// and developed against with no account: logins, device registrations, EDI files, and Asks sent
// from a console page on loopback or from the command line.
#include "AskClient.h"
#include "BridgeSeed.h"
#include "ConsoleServer.h"
#include "DevService.h"
#include "HttpsFileServer.h"
#include "ServiceCertificates.h"
#include "UpdateFiles.h"

#include "cli/CommandLine.h"
#include "common/BuildInfo.h"
#include "platform/PlatformInfo.h"
#include "store/DatabaseService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

int usageError(const QString &text)
{
    std::fprintf(stderr, "quillmarsh-devservice: %s\n", qPrintable(text));
    return 2;
}

QString defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("quillmarsh-devservice"));
}

QCommandLineOption dataDirOption()
{
    return QCommandLineOption(QStringLiteral("data-dir"),
                              QStringLiteral("The service's data folder: its CA, the EDI files, the ports of the running "
                                             "service (default %1).")
                                  .arg(defaultDataDir()),
                              QStringLiteral("dir"), defaultDataDir());
}

std::optional<quint16> portValue(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

int serve(QCoreApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the bridge's service protocol at wss://localhost:PORT/fiscal on loopback, with an operator console page.\n"
        "Give the bridge the domain localhost:PORT and QUILLMARSH_CA_FILE=<data dir>/ca.pem.\n\n"
        "Usage: quillmarsh-devservice [serve] [options]\n"
        "       quillmarsh-devservice ask [options]          (quillmarsh-devservice ask --help)\n"
        "       quillmarsh-devservice seed-bridge [options]  (quillmarsh-devservice seed-bridge --help)\n\n"
        "Commands:\n"
        "  serve        the service, its console page and the update files (the default; options below)\n"
        "  ask          sends one Ask to a bridge through the running service and prints the answer\n"
        "  seed-bridge  writes a login and devices into the bridge's home"));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Print the version and end.")));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port of the service (default 8443, 0: a free one)."),
                                  QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption consolePort(QStringLiteral("console-port"),
                                         QStringLiteral("Port of the console page on 127.0.0.1 (default 8444, 0: a free one)."),
                                         QStringLiteral("port"), QStringLiteral("8444"));
    const QCommandLineOption dataDir = dataDirOption();
    const QCommandLineOption account(QStringLiteral("account"),
                                     QStringLiteral("An account, DOMAIN/USER:PASSWORD (repeatable). Other local users can read a "
                                                    "command line; --accounts keeps the password in a file."),
                                     QStringLiteral("account"));
    const QCommandLineOption accountsFile(
        QStringLiteral("accounts"),
        QStringLiteral("A JSON file with an array of accounts: {\"domain\", \"user\", \"password\", \"active\"}."),
        QStringLiteral("file"));
    const QCommandLineOption ediDir(QStringLiteral("edi-dir"), QStringLiteral("Where EDI files are saved (default <data dir>/edi)."),
                                    QStringLiteral("dir"));
    const QCommandLineOption refuseEdi(QStringLiteral("refuse-edi"),
                                       QStringLiteral("Refuse EDI files whose name matches this wildcard pattern (repeatable)."),
                                       QStringLiteral("pattern"));
    const QCommandLineOption updatePort(QStringLiteral("update-port"),
                                        QStringLiteral("Port of the update files on 127.0.0.1 (default 8445, 0: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("8445"));
    const QCommandLineOption updateBuild(
        QStringLiteral("update-build"),
        QStringLiteral("The build the update manifest announces (default: one above this build, %1).")
            .arg(BuildInfo::buildNumber().toInt() + 1),
        QStringLiteral("build"), QString::number(BuildInfo::buildNumber().toInt() + 1));
    parser.addOptions({port, consolePort, dataDir, account, accountsFile, ediDir, refuseEdi, updatePort, updateBuild});
    parser.process(arguments);

    DevService::Options options;
    const std::optional<quint16> servicePort = portValue(parser.value(port));
    const std::optional<quint16> pagePort = portValue(parser.value(consolePort));
    const std::optional<quint16> filesPort = portValue(parser.value(updatePort));
    if (!servicePort || !pagePort || !filesPort)
        return usageError(QStringLiteral("a port is a number from 0 to 65535"));
    bool buildOk = false;
    const int announcedBuild = parser.value(updateBuild).toInt(&buildOk);
    if (!buildOk || announcedBuild < 1)
        return usageError(QStringLiteral("--update-build takes a whole number of at least 1"));
    options.port = *servicePort;
    QString error;
    for (const QString &text : parser.values(account)) {
        const std::optional<ServiceAccounts::Account> parsed = ServiceAccounts::parse(text, &error);
        if (!parsed)
            return usageError(error);
        options.accounts.add(*parsed);
    }
    if (parser.isSet(accountsFile)) {
        const std::optional<QList<ServiceAccounts::Account>> read = ServiceAccounts::readFile(parser.value(accountsFile), &error);
        if (!read)
            return usageError(error);
        for (const ServiceAccounts::Account &entry : *read)
            options.accounts.add(entry);
    }
    if (options.accounts.isEmpty())
        return usageError(QStringLiteral("no account: give --account DOMAIN/USER:PASSWORD or --accounts FILE"));

    const QString data = QDir(parser.value(dataDir)).absolutePath();
    options.ediDir = parser.isSet(ediDir) ? QDir(parser.value(ediDir)).absolutePath() : QDir(data).filePath(QStringLiteral("edi"));
    options.refuseEdi = parser.values(refuseEdi);

    const std::optional<ServiceCertificates> certificates = ServiceCertificates::loadOrCreate(data, &error);
    if (!certificates) {
        std::fprintf(stderr, "quillmarsh-devservice: %s\n", qPrintable(error));
        return 1;
    }
    DevService service(options, certificates->serverConfiguration());
    QObject::connect(&service, &DevService::logLine, &say);
    if (!service.listen()) {
        std::fprintf(stderr, "quillmarsh-devservice: cannot listen on 127.0.0.1:%u: %s\n", unsigned(options.port),
                     qPrintable(service.errorString()));
        return 1;
    }
    ConsoleServer console(&service);
    if (!console.listen(*pagePort)) {
        std::fprintf(stderr, "quillmarsh-devservice: cannot listen on 127.0.0.1:%u for the console: %s\n", unsigned(*pagePort),
                     qPrintable(console.errorString()));
        return 1;
    }

    HttpsFileServer updates(certificates->serverConfiguration());
    UpdateFiles::publish(updates, announcedBuild, platformOsName());
    if (!updates.listen(*filesPort)) {
        std::fprintf(stderr, "quillmarsh-devservice: cannot listen on 127.0.0.1:%u for the update files: %s\n",
                     unsigned(*filesPort), qPrintable(updates.errorString()));
        return 1;
    }
    QObject::connect(&updates, &HttpsFileServer::requested, [](const QString &path) {
        say(QStringLiteral("[DevService] update files: %1 asked for").arg(path));
    });

    // The running service's ports, for `ask` and for scripts.
    QSaveFile state(AskClient::stateFile(data));
    const QJsonObject stateJson{{QStringLiteral("port"), service.port()},
                                {QStringLiteral("console"), console.port()},
                                {QStringLiteral("update"), updates.port()},
                                {QStringLiteral("caFile"), certificates->caFile},
                                {QStringLiteral("ediDir"), options.ediDir},
                                {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
    if (!state.open(QIODevice::WriteOnly) || state.write(QJsonDocument(stateJson).toJson()) < 0 || !state.commit()) {
        std::fprintf(stderr, "quillmarsh-devservice: cannot write %s\n", qPrintable(state.fileName()));
        return 1;
    }

    for (const ServiceAccounts::Account &entry : options.accounts.all())
        say(QStringLiteral("[DevService] account \"%1\" at %2%3").arg(entry.user, entry.domain, entry.active ? QString() : QStringLiteral(" (inactive)")));
    say(QStringLiteral("[DevService] CA certificate %1 (%2) — start the bridge with QUILLMARSH_CA_FILE=%1")
            .arg(certificates->caFile, certificates->madeCa ? QStringLiteral("made now") : QStringLiteral("kept")));
    say(QStringLiteral("[DevService] service wss://localhost:%1/fiscal — the bridge's domain is localhost:%1").arg(service.port()));
    say(QStringLiteral("[DevService] EDI files go to %1%2")
            .arg(options.ediDir,
                 options.refuseEdi.isEmpty() ? QString() : QStringLiteral(" (refused: %1)").arg(options.refuseEdi.join(u", "))));
    say(QStringLiteral("[DevService] console http://127.0.0.1:%1/").arg(console.port()));
    say(QStringLiteral("[DevService] update manifest https://localhost:%1%2 announces build %3 for %4 — start the bridge "
                       "with QUILLMARSH_UPDATE_URL set to it")
            .arg(updates.port())
            .arg(QString::fromLatin1(UpdateFiles::manifestPath))
            .arg(announcedBuild)
            .arg(platformOsName()));
    return app.exec();
}

int seedBridge(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a login and devices into the bridge's home (the one HOME and the XDG variables point at), "
                       "replacing the devices of that domain.\nDevices: KIND=WHERE[=NAME], KIND one of %1.")
            .arg(BridgeSeed::kinds()));
    parser.addHelpOption();
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The service's domain, e.g. localhost:8443."),
                                    QStringLiteral("domain"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("user"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("File whose first line is the password (- for standard input)."),
                                          QStringLiteral("file"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("A device, KIND=WHERE[=NAME] (repeatable)."),
                                    QStringLiteral("device"));
    parser.addOptions({domain, user, passwordFile, device});
    parser.process(arguments);
    if (!parser.isSet(domain) || !parser.isSet(user) || !parser.isSet(passwordFile))
        return usageError(QStringLiteral("seed-bridge needs --domain, --user and --password-file"));

    QFile file;
    const bool fromStdin = parser.value(passwordFile) == u"-";
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(parser.value(passwordFile)), file.open(QIODevice::ReadOnly));
    if (!opened)
        return usageError(QStringLiteral("cannot read the password file: %1").arg(file.errorString()));
    QString password = QString::fromUtf8(file.readLine());
    while (password.endsWith(u'\n') || password.endsWith(u'\r'))
        password.chop(1);
    if (password.isEmpty())
        return usageError(QStringLiteral("the password file holds no password"));

    QList<BridgeSeed::Device> devices;
    QString error;
    for (const QString &text : parser.values(device)) {
        const std::optional<BridgeSeed::Device> parsed = BridgeSeed::parseDevice(text, &error);
        if (!parsed)
            return usageError(error);
        devices.append(*parsed);
    }
    try {
        BridgeSeed::seed(Login{parser.value(domain), parser.value(user), password}, devices);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "quillmarsh-devservice: cannot write the bridge's store: %s\n", failure.what());
        return 1;
    }
    say(QStringLiteral("[Seed] login of \"%1\" at %2 and %3 device(s) written to %4")
            .arg(parser.value(user), parser.value(domain))
            .arg(devices.size())
            .arg(DatabaseService::databasePath()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmarsh-devservice"));

    QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--version"))) {
        say(CommandLine::versionText(QStringLiteral("quillmarsh-devservice")));
        return 0;
    }
    QString command = QStringLiteral("serve");
    if (arguments.size() > 1 && !arguments[1].startsWith(u'-'))
        command = arguments.takeAt(1);
    if (command == u"serve")
        return serve(app, arguments);
    if (command == u"ask")
        return AskClient::run(arguments, dataDirOption());
    if (command == u"seed-bridge")
        return seedBridge(arguments);
    return usageError(QStringLiteral("unknown command \"%1\": use serve (the default), ask or seed-bridge").arg(command));
}
