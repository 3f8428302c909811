#include "cli/SerialLineChecks.h"

#include "links/SerialPortManager.h"
#include "platform/LineHolders.h"
#include "platform/Seam.h"
#include "platform/SerialBackend.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString group = u"Serial lines"_s;

bool refusedToUser(const SerialError &error)
{
    return error.code == 13 || error.message.contains(u"permission denied"_s, Qt::CaseInsensitive)
           || error.message.contains(u"access is denied"_s, Qt::CaseInsensitive);
}

bool busy(const SerialError &error)
{
    return error.code == 16 || error.message.contains(u"busy"_s, Qt::CaseInsensitive);
}

QString holderText(const LineHolder &holder)
{
    return holder.program.isEmpty() ? u"process %1"_s.arg(holder.pid)
                                    : u"%1 (pid %2)"_s.arg(holder.program).arg(holder.pid);
}

} // namespace

bool SerialLineChecks::onSerialLine(const DeviceRecord &device)
{
    return SerialPortManager::isSerialDevice(device) && !DeviceKinds::isNetworked(device)
           && !DeviceFields::text(device, u"port"_s).trimmed().startsWith(u"bt:"_s);
}

QCoro::Task<> SerialLineChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    QList<DeviceRecord> devices;
    for (const DeviceRecord &device : std::as_const(findings.devices))
        if (onSerialLine(device))
            devices.append(device);
    if (devices.isEmpty())
        co_return;

    SerialBackend &backend = Seam<SerialBackend>::get();
    const QStringList known = backend.enumerate();
    for (const DeviceRecord &device : std::as_const(devices)) {
        const QString port = DeviceFields::text(device, u"port"_s).trimmed();
        const QString check = u"%1 (%2)"_s.arg(port, DeviceFields::displayName(device));
        if (!known.contains(port) && !QFileInfo::exists(port)) {
            report.fail(group, check,
                        u"not found; the system has %1"_s.arg(known.isEmpty() ? u"no serial line"_s : known.join(u", "_s)),
                        u"Plug the device in and switch it on, or set the line it is on now in its settings."_s);
            continue;
        }

        QList<LineHolder> others;
        bool bridgeHoldsIt = false;
        for (const LineHolder &holder : lineHolders(port)) {
            if (findings.bridgePid && holder.pid == *findings.bridgePid)
                bridgeHoldsIt = true;
            else
                others.append(holder);
        }
        if (!others.isEmpty()) {
            QStringList names;
            for (const LineHolder &holder : std::as_const(others))
                names.append(holderText(holder));
            report.fail(group, check, u"held by %1"_s.arg(names.join(u", "_s)),
                        u"End that program or keep it off this line (modem managers and braille drivers take new "
                        "lines)."_s);
            continue;
        }
        if (bridgeHoldsIt) {
            report.pass(group, check, u"open in the running bridge (pid %1)"_s.arg(*findings.bridgePid));
            continue;
        }

        SerialError error;
        std::unique_ptr<SerialPort> line = backend.portByName(port, &error);
        if (line && line->openReadWrite()) {
            line->close();
            report.pass(group, check, u"opens"_s);
            continue;
        }
        if (line)
            error = line->lastError().value_or(SerialError{-1, u"no reason given"_s});
        if (refusedToUser(error)) {
            const QString owner = QFileInfo(port).group();
            if (owner.isEmpty())
                report.fail(group, check, u"this user may not open it: %1"_s.arg(error.text()),
                            u"Give this user access to the line (or end the program that has it open)."_s);
            else
                report.fail(group, check, u"this user may not open it; it belongs to the group %1"_s.arg(owner),
                            u"Add this user to the group %1 (sudo usermod -aG %1 $USER), then log out and in "
                            "again."_s.arg(owner));
        } else if (busy(error)) {
            report.fail(group, check, u"busy: %1"_s.arg(error.text()),
                        u"Another program has it open: end it or keep it off this line."_s);
        } else {
            report.fail(group, check, u"cannot be opened: %1"_s.arg(error.text()),
                        u"Check the cable, the adapter's driver and the line's name."_s);
        }
    }
}
