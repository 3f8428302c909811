#include "cli/PrinterChecks.h"

#include "platform/PrinterService.h"
#include "platform/Seam.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

using namespace Qt::StringLiterals;

QCoro::Task<> PrinterChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    const QString group = u"Printers"_s;
    QList<DeviceRecord> devices;
    for (const DeviceRecord &device : std::as_const(findings.devices))
        if (DeviceKinds::keyOf(device) == u"local" && DeviceFields::flag(device, u"is_active"_s)
            && !DeviceFields::text(device, u"raw_path"_s).trimmed().isEmpty())
            devices.append(device);
    if (devices.isEmpty())
        co_return;

    progress(u"Asking the printing system for its printers…"_s);
    std::optional<QList<OsPrinter>> printers;
    QString problem;
    try {
        // Named, not a temporary of the co_await expression: GCC 12 may destroy that twice.
        QCoro::Task<QList<OsPrinter>> listing = Seam<PrinterService>::get().listPrinters();
        printers = co_await DoctorWait::within(std::move(listing), limit);
        if (!printers)
            problem = u"the printing system did not list its printers within %1 s"_s.arg(double(limit.count()) / 1000);
    } catch (const PrinterError &error) {
        problem = u"the printing system cannot be asked: %1"_s.arg(error.text());
    } catch (const std::exception &error) {
        problem = u"the printing system cannot be asked: %1"_s.arg(QString::fromLocal8Bit(error.what()));
    }
    for (const DeviceRecord &device : std::as_const(devices)) {
        const QString name = DeviceFields::text(device, u"raw_path"_s).trimmed();
        const QString check = u"%1 (%2)"_s.arg(name, DeviceFields::displayName(device));
        if (!printers) {
            report.fail(group, check, problem, u"Start the printing service (CUPS on Linux) and check it answers."_s);
            continue;
        }
        const OsPrinter *found = nullptr;
        QStringList listed;
        for (const OsPrinter &printer : std::as_const(*printers)) {
            listed.append(printer.id);
            if (printer.id == name || printer.name == name)
                found = &printer;
        }
        if (!found)
            report.fail(group, check, u"not listed by the printing system"_s,
                        listed.isEmpty() ? u"Add the printer to the system again."_s
                                         : u"Add the printer to the system again, or name one it lists: %1."_s.arg(
                                               listed.join(u", "_s)));
        else if (!found->available)
            report.fail(group, check, u"listed, but not accepting jobs"_s,
                        u"Enable it and let it accept jobs again (cupsenable %1; cupsaccept %1)."_s.arg(found->id));
        else
            report.pass(group, check, u"listed and accepting jobs"_s);
    }
}
