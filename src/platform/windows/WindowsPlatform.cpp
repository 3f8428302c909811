// Picks the Windows implementation of every platform interface.
#include "platform/DetachedLauncher.h"
#include "platform/ForegroundService.h"
#include "platform/NetworkInformationConnectivity.h"
#include "platform/PlatformInfo.h"
#include "platform/windows/WindowsGlobalHotkeys.h"
#include "platform/windows/WindowsMachineIdentity.h"
#include "platform/windows/WindowsPaths.h"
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
std::unique_ptr<GlobalHotkeys> GlobalHotkeys::createNative() { return std::make_unique<WindowsGlobalHotkeys>(); }
// The notifier shows notices through the tray icon and the printers print through Qt's printing,
// both parts of the widget library: WindowsPlatformGui.cpp picks them.
std::unique_ptr<WarningBox> WarningBox::createNative() { return std::make_unique<WindowsWarningBox>(); }
std::unique_ptr<SerialBackend> SerialBackend::createNative() { return std::make_unique<LibSerialPortBackend>(); }
std::unique_ptr<RfcommChannel> RfcommChannel::createNative() { return std::make_unique<NoRfcommChannel>(); }
std::unique_ptr<NetworkInterfaces> NetworkInterfaces::createNative() { return std::make_unique<QtNetworkInterfaces>(); }
std::unique_ptr<MachineIdentity> MachineIdentity::createNative() { return std::make_unique<WindowsMachineIdentity>(); }
std::unique_ptr<ForegroundService> ForegroundService::createNative() { return std::make_unique<NoForegroundService>(); }

QString platformOsName() { return QStringLiteral("windows"); }
