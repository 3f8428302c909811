// Windows implementations of the platform interfaces that need widgets or Qt's printing.
#include "platform/QtFolderPicker.h"
#include "platform/TrayNotifier.h"
#include "platform/UrlOpener.h"
#include "platform/windows/WindowsAppIdentity.h"
#include "platform/windows/WindowsPrinterService.h"

#include <QProcess>

std::unique_ptr<FolderPicker> FolderPicker::createNative() { return std::make_unique<QtFolderPicker>(); }
std::unique_ptr<Notifier> Notifier::createNative()
{
    return std::make_unique<TrayNotifier>(&WindowsAppIdentity::registerForNotifications);
}
std::unique_ptr<PrinterService> PrinterService::createNative() { return std::make_unique<WindowsPrinterService>(); }

namespace {
// The shell's URL handler, which hands the address to the default browser.
class RundllUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        QProcess process;
        process.setProgram(QStringLiteral("rundll32"));
        process.setArguments({QStringLiteral("url.dll,FileProtocolHandler"), url.toString(QUrl::FullyEncoded)});
        if (process.startDetached())
            return true;
        error = process.errorString();
        return false;
    }
    QString lastError() const override { return error; }

private:
    QString error;
};
} // namespace

std::unique_ptr<UrlOpener> UrlOpener::createNative() { return std::make_unique<RundllUrlOpener>(); }
