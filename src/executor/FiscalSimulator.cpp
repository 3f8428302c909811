#include "executor/FiscalSimulator.h"

#include "executor/CommandResults.h"
#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void FiscalSimulator::configure(const QStringList &arguments, const QProcessEnvironment &environment)
{
    on = arguments.contains(QStringLiteral("--fiscal-test"))
         || environment.value(QStringLiteral("QUILLMARSH_FISCAL_TEST")) == QStringLiteral("1");
    login.reset();
    if (!on)
        return;

    const QString domain = environment.value(QStringLiteral("QUILLMARSH_FISCAL_TEST_DOMAIN"));
    const QString user = environment.value(QStringLiteral("QUILLMARSH_FISCAL_TEST_USER"));
    const QString pass = environment.value(QStringLiteral("QUILLMARSH_FISCAL_TEST_PASS"));
    const bool haveLogin = environment.contains(QStringLiteral("QUILLMARSH_FISCAL_TEST_DOMAIN"))
                           && environment.contains(QStringLiteral("QUILLMARSH_FISCAL_TEST_USER"))
                           && environment.contains(QStringLiteral("QUILLMARSH_FISCAL_TEST_PASS"));
    QString line = QStringLiteral("[FiscalSim] TEST MODE — no command reaches a real device");
    if (haveLogin) {
        login = Login{domain, user, pass};
        line += QStringLiteral(" (login %1@%2 from the environment)").arg(user, domain);
    }
    debugPrint(line);
}

std::optional<FiscalTestMode> FiscalSimulator::testMode()
{
    if (!on)
        return std::nullopt;
    return FiscalTestMode{virtualDevices(), login};
}

QList<DeviceRecord> FiscalSimulator::virtualDevices()
{
    struct Row
    {
        const char *serial, *vendor, *model, *name;
        bool datecsX;
    };
    static const Row rows[] = {
        {"TEST-TREMOL", "tremol", "TREMOL M20", "TEST Tremol M20", false},
        {"TEST-DATECS", "datecs", "DP-150", "TEST Datecs DP-150", false},
        {"TEST-DATECS-MX", "datecs", "FP-700MX", "TEST Datecs FP-700MX", true},
        {"TEST-DATECS-OLD", "datecs", "FP-700", "TEST Datecs FP-700 (old)", false},
    };
    QList<DeviceRecord> devices;
    for (const Row &row : rows) {
        devices.append(DeviceRecord{
            {QStringLiteral("id"), QVariant()},
            {QStringLiteral("domain"), QString()},
            {QStringLiteral("serial_id"), QString::fromUtf8(row.serial)},
            {QStringLiteral("device_type"), QStringLiteral("serial")},
            {QStringLiteral("vendor"), QString::fromUtf8(row.vendor)},
            {QStringLiteral("model_name"), QString::fromUtf8(row.model)},
            {QStringLiteral("printer_name"), QString::fromUtf8(row.name)},
            {QStringLiteral("datecs_x"), row.datecsX},
            {QStringLiteral("model_id"), QVariant()},
            {QStringLiteral("manual_port"), false},
            {QStringLiteral("port"), QVariant()},
            {QStringLiteral("is_active"), true},
            {QStringLiteral("fiscal_test"), true},
        });
    }
    return devices;
}

// ---------------------------------------------------------------------------------------------
// Answers

namespace {

const QString kBuiltInTables = QStringLiteral(":/assets/fiscal_sim");

struct AnswerTable
{
    QJsonObject commands;
    QVariantList okStatus;
};

QString &tableDir()
{
    static QString dir = kBuiltInTables;
    return dir;
}

QHash<QString, AnswerTable> &loadedTables()
{
    static QHash<QString, AnswerTable> tables;
    return tables;
}

// The member names of the object under `key` in the top-level object, in the order they are
// written. QJsonObject sorts its keys, but the tables' own order decides their OK status.
QStringList memberOrder(const QByteArray &text, const QByteArray &key)
{
    QStringList names;
    int depth = 0;
    bool inCommands = false;
    QByteArray lastString;
    bool haveString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"') {
            const qsizetype start = i + 1;
            for (++i; i < text.size() && text.at(i) != '"'; ++i)
                if (text.at(i) == '\\')
                    ++i;
            lastString = text.mid(start, i - start);
            haveString = true;
            continue;
        }
        if (c == ':' && haveString) {
            if (depth == 1 && lastString == key)
                inCommands = true;
            else if (depth == 2 && inCommands)
                names.append(QJsonDocument::fromJson("[\"" + lastString + "\"]").array().first().toString());
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (depth == 1)
                inCommands = false;
        }
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            haveString = false;
    }
    return names;
}

const AnswerTable &tableFor(const QString &variant)
{
    auto &tables = loadedTables();
    const auto it = tables.constFind(variant);
    if (it != tables.cend())
        return *it;

    const QString path = tableDir() + u'/' + variant + QStringLiteral(".json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FiscalSimulatorError(QStringLiteral("answer table %1 cannot be read").arg(path).toStdString());
    const QByteArray text = file.readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject())
        throw FiscalSimulatorError(
            QStringLiteral("answer table %1 is not a JSON object: %2").arg(path, error.errorString()).toStdString());
    const QJsonValue commands = document.object().value(QStringLiteral("commands"));
    if (!commands.isObject())
        throw FiscalSimulatorError(QStringLiteral("answer table %1 has no commands").arg(path).toStdString());

    AnswerTable table;
    table.commands = commands.toObject();
    for (const QString &code : memberOrder(text, "commands")) {
        const QJsonArray status =
            table.commands.value(code).toObject().value(QStringLiteral("default")).toObject().value(QStringLiteral("status")).toArray();
        if (!status.isEmpty()) {
            table.okStatus = status.toVariantList();
            break;
        }
    }
    return *tables.insert(variant, table);
}

QVariantList bytesOf(const QJsonValue &value)
{
    QVariantList bytes;
    for (const QJsonValue &b : value.toArray())
        bytes.append(b.toInt());
    return bytes;
}

} // namespace

void FiscalSimulator::setTableDirForTesting(const QString &dir)
{
    tableDir() = dir.isEmpty() ? kBuiltInTables : dir;
    loadedTables().clear();
}

QString FiscalSimulator::variantOf(const DeviceRecord &device)
{
    static const QStringList oldModels{QStringLiteral("FP-800"), QStringLiteral("FP-2000"), QStringLiteral("FP-650"),
                                       QStringLiteral("SK1-21F"), QStringLiteral("SK1-31F"), QStringLiteral("FMP-10"),
                                       QStringLiteral("FMP10KL"), QStringLiteral("FP-700")};
    static const QStringList mxModels{QStringLiteral("DP-25MX"), QStringLiteral("DP-150MX"), QStringLiteral("WP-50MX"),
                                      QStringLiteral("FP-700MX"), QStringLiteral("WP-50X")};
    if (device.value(QStringLiteral("vendor")).toString().toLower() == u"tremol")
        return QStringLiteral("tremol");
    const QString model = device.value(QStringLiteral("model_name")).toString().toUpper();
    if (oldModels.contains(model))
        return QStringLiteral("datecs_old");
    if (mxModels.contains(model))
        return QStringLiteral("datecs_mx");
    if (DeviceFields::flag(device, QStringLiteral("datecs_x")))
        return QStringLiteral("datecs_mx");
    return QStringLiteral("datecs");
}

CommandResult FiscalSimulator::answer(const QString &serial, const QString &protocol, const DeviceRecord &device,
                                      qint64 cmd, const QString &data)
{
    const QString variant = variantOf(device);
    const AnswerTable &table = tableFor(variant);
    const QJsonValue entry = table.commands.value(QString::number(cmd));

    QVariantList answerBytes;
    QVariantList statusBytes;
    QString note;
    if (entry.isUndefined()) {
        statusBytes = table.okStatus;
        note = QStringLiteral("unknown command → empty OK");
    } else {
        const QJsonObject command = entry.toObject();
        const QJsonValue exact = command.value(QStringLiteral("byData")).toObject().value(data);
        QJsonValue chosen;
        if (exact.isObject()) {
            chosen = exact;
            note = QStringLiteral("exact data");
        } else {
            chosen = command.value(QStringLiteral("default"));
            note = QStringLiteral("last answer to the command");
            if (!chosen.isObject())
                throw FiscalSimulatorError(
                    QStringLiteral("answer table %1 has no default for command %2").arg(variant).arg(cmd).toStdString());
        }
        answerBytes = bytesOf(chosen.toObject().value(QStringLiteral("answer")));
        statusBytes = bytesOf(chosen.toObject().value(QStringLiteral("status")));
    }

    debugPrint(QStringLiteral("[FiscalSim] %1 (%2) cmd=0x%3 data=%4b → %5b (%6)")
                   .arg(serial, variant, QString::number(cmd, 16))
                   .arg(data.size())
                   .arg(answerBytes.size())
                   .arg(note));
    return CommandResults::deviceReply(serial, protocol, answerBytes, QStringLiteral("OK"), statusBytes);
}
