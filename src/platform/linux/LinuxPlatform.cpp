// Picks the Linux implementation of every platform interface.
#include "platform/DetachedLauncher.h"
#include "platform/ForegroundService.h"
#include "platform/MachineIdentity.h"
#include "platform/NetworkInformationConnectivity.h"
#include "platform/PlatformInfo.h"
#include "platform/linux/CupsPrinterService.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/DBusNotifier.h"
#include "platform/linux/LinuxProcessProbe.h"
#include "platform/NoRfcommChannel.h"
#include "platform/QtNetworkInterfaces.h"
#include "platform/serial/LibSerialPortBackend.h"
#include "platform/linux/PortalGlobalHotkeys.h"
#include "platform/linux/X11GlobalHotkeys.h"

#include <QDBusConnection>

std::unique_ptr<Paths> Paths::createNative() { return std::make_unique<LinuxPaths>(); }
std::unique_ptr<ProcessProbe> ProcessProbe::createNative(const QString &program)
{
    return std::make_unique<LinuxProcessProbe>(program);
}
std::unique_ptr<Launcher> Launcher::createNative() { return std::make_unique<DetachedLauncher>(); }
std::unique_ptr<Connectivity> Connectivity::createNative()
{
    return std::make_unique<NetworkInformationConnectivity>();
}
std::unique_ptr<PrinterService> PrinterService::createNative() { return std::make_unique<CupsPrinterService>(); }
std::unique_ptr<SerialBackend> SerialBackend::createNative() { return std::make_unique<LibSerialPortBackend>(); }
std::unique_ptr<RfcommChannel> RfcommChannel::createNative() { return std::make_unique<NoRfcommChannel>(); }
std::unique_ptr<NetworkInterfaces> NetworkInterfaces::createNative() { return std::make_unique<QtNetworkInterfaces>(); }
// X11 key grabs reach a Wayland session's X11 windows only; there the desktop portal grants the
// keys, and the grabs stand in only where the portal has no global shortcuts.
std::unique_ptr<GlobalHotkeys> GlobalHotkeys::createNative()
{
    if (PortalGlobalHotkeys::isWaylandSession())
        return std::make_unique<PortalGlobalHotkeys>(QDBusConnection::sessionBus(), std::make_unique<X11GlobalHotkeys>());
    return std::make_unique<X11GlobalHotkeys>();
}
std::unique_ptr<Notifier> Notifier::createNative() { return std::make_unique<DBusNotifier>(); }
// The previous generation of the product ran on Windows only, and Linux has no mobile service.
std::unique_ptr<MachineIdentity> MachineIdentity::createNative() { return std::make_unique<UnavailableMachineIdentity>(); }
std::unique_ptr<ForegroundService> ForegroundService::createNative() { return std::make_unique<NoForegroundService>(); }

QString platformOsName() { return QStringLiteral("linux"); }
