#include "executor/FiscalSimulator.h"

#include "logging/DebugPrint.h"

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
