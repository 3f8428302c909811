// Picks the Windows implementation of every platform interface.
#include "platform/DetachedLauncher.h"
#include "platform/ForegroundService.h"
#include "platform/GlobalHotkeys.h"
#include "platform/NetworkInformationConnectivity.h"
#include "platform/Notifier.h"
#include "platform/PlatformInfo.h"
#include "platform/windows/WindowsMachineIdentity.h"
#include "platform/windows/WindowsPaths.h"
#include "platform/windows/WindowsPrinterService.h"
#include "platform/windows/WindowsProcessProbe.h"
#include "platform/windows/WindowsWarningBox.h"
#include "platform/NoRfcommChannel.h"
#include "platform/QtNetworkInterfaces.h"
#include "platform/serial/LibSerialPortBackend.h"

std::unique_ptr<Paths> Paths::createNative() { return std::make_unique<WindowsPaths>(); }
std::unique_ptr<ProcessProbe> ProcessProbe::createNative(const QString &program)
{
    return std::make_unique<WindowsProcessProbe>(program);
}
std::unique_ptr<Launcher> Launcher::createNative() { return std::make_unique<DetachedLauncher>(); }
std::unique_ptr<Connectivity> Connectivity::createNative()
{
    return std::make_unique<NetworkInformationConnectivity>();
}
// The Windows build has no hot key or notification implementation yet: the bridge runs on and
// logs why (the tray and the window work without them).
std::unique_ptr<GlobalHotkeys> GlobalHotkeys::createNative()
{
    return std::make_unique<UnavailableGlobalHotkeys>(QStringLiteral("not implemented on Windows yet"));
}
std::unique_ptr<Notifier> Notifier::createNative()
{
    return std::make_unique<UnavailableNotifier>(QStringLiteral("not implemented on Windows yet"));
}
std::unique_ptr<WarningBox> WarningBox::createNative() { return std::make_unique<WindowsWarningBox>(); }
std::unique_ptr<PrinterService> PrinterService::createNative() { return std::make_unique<WindowsPrinterService>(); }
std::unique_ptr<SerialBackend> SerialBackend::createNative() { return std::make_unique<LibSerialPortBackend>(); }
std::unique_ptr<RfcommChannel> RfcommChannel::createNative() { return std::make_unique<NoRfcommChannel>(); }
std::unique_ptr<NetworkInterfaces> NetworkInterfaces::createNative() { return std::make_unique<QtNetworkInterfaces>(); }
std::unique_ptr<MachineIdentity> MachineIdentity::createNative() { return std::make_unique<WindowsMachineIdentity>(); }
std::unique_ptr<ForegroundService> ForegroundService::createNative() { return std::make_unique<NoForegroundService>(); }

QString platformOsName() { return QStringLiteral("windows"); }
