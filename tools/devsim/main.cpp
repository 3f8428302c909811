// quillmarsh-devsim: serves emulated fiscal printers and pay terminals on TCP ports, so that the
// bridge can be tried and developed against without hardware. Give a device a target such as
// tcp:127.0.0.1:4999 in the bridge and start the simulator with datecs-x:4999.
#include "EmulatorServer.h"
#include "SimulatedDevice.h"

#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmarsh-devsim"));
    if (app.arguments().contains(QStringLiteral("--version"))) {
        std::printf("%s\n", qPrintable(CommandLine::versionText(QStringLiteral("quillmarsh-devsim"))));
        return 0;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves emulated fiscal printers and pay terminals on TCP ports.\n\n") + SimulatedDevice::usage());
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Print the version and end.")));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Print every frame received and every chunk sent."));
    parser.addOption(bind);
    parser.addOption(verbose);
    parser.addPositionalArgument(QStringLiteral("device"), QStringLiteral("KIND:PORT[:FLAG,...], one or more."),
                                 QStringLiteral("device..."));
    parser.process(app);

    const QHostAddress address(parser.value(bind));
    if (address.isNull()) {
        std::fprintf(stderr, "quillmarsh-devsim: \"%s\" is not an IP address\n", qPrintable(parser.value(bind)));
        return 2;
    }
    if (parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "quillmarsh-devsim: no device given\n\n%s", qPrintable(SimulatedDevice::usage()));
        return 2;
    }

    std::vector<SimulatedDevice> devices;
    for (const QString &argument : parser.positionalArguments()) {
        QString error;
        const std::optional<SimulatedDevice> device = SimulatedDevice::parse(argument, &error);
        if (!device) {
            std::fprintf(stderr, "quillmarsh-devsim: %s\n", qPrintable(error));
            return 2;
        }
        devices.push_back(*device);
    }

    std::vector<std::unique_ptr<EmulatorServer>> servers;
    for (const SimulatedDevice &device : devices) {
        auto server = std::make_unique<EmulatorServer>(device.kind, [device] { return device.makeEmulator(); });
        if (!server->listen(address, device.port)) {
            std::fprintf(stderr, "quillmarsh-devsim: cannot listen on %s:%u for %s: %s\n", qPrintable(address.toString()),
                         unsigned(device.port), qPrintable(device.kindName), qPrintable(server->errorString()));
            return 1;
        }
        const QString name = QStringLiteral("%1:%2").arg(device.kindName).arg(server->port());
        QObject::connect(server.get(), &EmulatorServer::connectionOpened, [name] { say(QStringLiteral("[DevSim] %1 connection opened").arg(name)); });
        QObject::connect(server.get(), &EmulatorServer::connectionClosed, [name] { say(QStringLiteral("[DevSim] %1 connection closed").arg(name)); });
        if (parser.isSet(verbose)) {
            server->trace = [name](bool incoming, const QByteArray &bytes) {
                say(QStringLiteral("[DevSim] %1 %2 %3").arg(name, incoming ? QStringLiteral("←") : QStringLiteral("→"), hex(bytes)));
            };
        }
        QString what = device.kindName;
        if (!device.model.isEmpty())
            what += QStringLiteral(" \"%1\"").arg(device.model);
        if (!device.flags.isEmpty())
            what += QStringLiteral(" (%1)").arg(device.flags.join(u", "));
        say(QStringLiteral("[DevSim] %1 listening on %2:%3 — bridge target tcp:%2:%3")
                .arg(what, address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString())
                .arg(server->port()));
        servers.push_back(std::move(server));
    }
    return app.exec();
}
