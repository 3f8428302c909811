#include "SimulatedDevice.h"

#include "FiscalEmulators.h"
#include "PrintecEmulator.h"

#include <QHash>

namespace {

struct KindInfo
{
    DeviceKind kind;
    QString defaultModel;
    QStringList flags; // misbehaviours this kind knows
};

const QHash<QString, KindInfo> &kinds()
{
    static const QHash<QString, KindInfo> table{
        {QStringLiteral("datecs"), {DeviceKind::datecs, QStringLiteral("DP-25"), {QStringLiteral("syn"), QStringLiteral("nak"), QStringLiteral("silent"), QStringLiteral("garbage")}}},
        {QStringLiteral("datecs-x"), {DeviceKind::datecsX, QStringLiteral("FP-700MX"), {QStringLiteral("syn"), QStringLiteral("nak"), QStringLiteral("silent"), QStringLiteral("garbage")}}},
        {QStringLiteral("tremol"), {DeviceKind::tremol, QStringLiteral("M20"), {QStringLiteral("silent"), QStringLiteral("garbage")}}},
        {QStringLiteral("pay-terminal"), {DeviceKind::payTerminal, QStringLiteral("PT-100"), {QStringLiteral("events"), QStringLiteral("silent"), QStringLiteral("garbage")}}},
        {QStringLiteral("printec"), {DeviceKind::printec, QString(), {QStringLiteral("hold"), QStringLiteral("nak"), QStringLiteral("silent"), QStringLiteral("garbage")}}},
    };
    return table;
}

// Line noise in front of an answer: none of the bytes starts or ends a frame of any protocol.
const QByteArray noise("\xFF\xFE\x55\xAA\x7F", 5);

} // namespace

std::optional<SimulatedDevice> SimulatedDevice::parse(const QString &text, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<SimulatedDevice> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(text, why);
        return std::nullopt;
    };
    const QStringList parts = text.split(u':');
    if (parts.size() < 2)
        return fail(QStringLiteral("expected KIND:PORT[:FLAGS]"));
    const auto info = kinds().constFind(parts.at(0).toLower());
    if (info == kinds().cend())
        return fail(QStringLiteral("unknown kind \"%1\" (known: datecs, datecs-x, tremol, pay-terminal, printec)").arg(parts.at(0)));
    bool ok = false;
    const uint port = parts.at(1).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("\"%1\" is not a TCP port (0 to 65535; 0 picks a free one)").arg(parts.at(1)));

    SimulatedDevice device;
    device.kind = info->kind;
    device.kindName = info.key();
    device.port = quint16(port);
    device.model = info->defaultModel;
    const QString options = parts.mid(2).join(u':');
    for (const QString &option : options.split(u',', Qt::SkipEmptyParts)) {
        const QString flag = option.trimmed();
        if (flag.startsWith(u"model=")) {
            if (device.kind == DeviceKind::printec)
                return fail(QStringLiteral("a Printec terminal has no model name to set"));
            device.model = flag.mid(6).trimmed();
            if (device.model.isEmpty())
                return fail(QStringLiteral("empty model name"));
            continue;
        }
        if (!info->flags.contains(flag))
            return fail(QStringLiteral("%1 knows no flag \"%2\" (it knows: %3)").arg(device.kindName, flag, info->flags.join(u", ")));
        device.flags.append(flag);
    }
    return device;
}

std::unique_ptr<DeviceEmulator> SimulatedDevice::makeEmulator() const
{
    std::unique_ptr<DeviceEmulator> emulator;
    const QByteArray name = model.toUtf8();
    switch (kind) {
    case DeviceKind::datecs:
    case DeviceKind::datecsX: {
        const bool x = kind == DeviceKind::datecsX;
        auto datecs = std::make_unique<DatecsEmulator>(x);
        // 0x5A: diagnostic information, which carries the model name; 0x4A: status.
        if (x) {
            datecs->answers.insert(0x5A, {"0\t" + name + "\t1.00BG\t01Jan24 1200\t5A5A\tDT000001\t02000001\t", {}});
            datecs->answers.insert(0x4A, {"0\t", {}});
        } else {
            datecs->answers.insert(0x5A, {name + ",1.00BG 01Jan24 1200,5A5A5A5A,DT000001,02000001", {}});
        }
        if (flags.contains(u"syn")) {
            // Working: a SYN every 400 ms, three times, before the answer.
            datecs->mode = DatecsEmulator::Mode::synFirst;
            datecs->synCount = 3;
            datecs->synIntervalMs = 400;
        }
        if (flags.contains(u"nak"))
            datecs->mode = flags.contains(u"syn") ? DatecsEmulator::Mode::synThenNak : DatecsEmulator::Mode::nak;
        emulator = std::move(datecs);
        break;
    }
    case DeviceKind::tremol: {
        auto tremol = std::make_unique<TremolEmulator>();
        // 0x21: diagnostic information, the model in its fourth field; 0x60: identity.
        tremol->answers.insert(0x21, {"ZFP;1.00;QM;" + name, {}});
        tremol->answers.insert(0x60, {"ZK000001;50000001;" + name, {}});
        emulator = std::move(tremol);
        break;
    }
    case DeviceKind::payTerminal: {
        auto terminal = std::make_unique<PayTerminalEmulator>();
        terminal->responseData = name + '\0';
        if (flags.contains(u"events")) {
            // The card holder at work: "insert card", then "enter PIN".
            terminal->events = {{0x01, QByteArray("INSERT CARD")}, {0x02, QByteArray("ENTER PIN")}};
        }
        emulator = std::move(terminal);
        break;
    }
    case DeviceKind::printec: {
        auto terminal = std::make_unique<PrintecEmulator>();
        if (flags.contains(u"nak"))
            terminal->nakFirst = 1;
        if (flags.contains(u"hold")) {
            PrintecEmulator *self = terminal.get();
            terminal->script = [self](const QByteArray &request) {
                // Asks the bridge to hold on, and answers once the bridge has replied.
                self->afterHoldReply = {PrintecEmulator::frame(PrintecEmulator::answerTo(request))};
                return QList<QByteArray>{PrintecEmulator::frame(PrintecEmulator::holdRequest(request.mid(9, 3)))};
            };
        }
        emulator = std::move(terminal);
        break;
    }
    }
    if (flags.contains(u"garbage"))
        emulator->garbage = noise;
    emulator->muted = flags.contains(u"silent");
    return emulator;
}

QString SimulatedDevice::usage()
{
    return QStringLiteral(
        "Devices are given as KIND:PORT[:FLAG,FLAG...]; port 0 picks a free port.\n"
        "Kinds and the misbehaviours (flags) each knows:\n"
        "  datecs        Datecs classic framing      syn nak silent garbage   model=NAME (DP-25)\n"
        "  datecs-x      Datecs X framing            syn nak silent garbage   model=NAME (FP-700MX)\n"
        "  tremol        Tremol framing              silent garbage           model=NAME (M20)\n"
        "  pay-terminal  length-prefixed pay terminal events silent garbage   model=NAME (PT-100)\n"
        "  printec       Printec ECR terminal        hold nak silent garbage\n"
        "Flags:\n"
        "  syn      three SYN bytes 400 ms apart while \"working\" before each answer\n"
        "  nak      refuse frames with NAK (Printec: the first message of each connection)\n"
        "  silent   hear everything, answer nothing\n"
        "  garbage  line noise in front of every answer\n"
        "  events   two event frames (card holder prompts) before every response\n"
        "  hold     ask the bridge to hold on before every answer\n");
}
