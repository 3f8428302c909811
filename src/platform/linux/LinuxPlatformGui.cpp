// Linux implementations of the platform interfaces that need widgets.
#include "platform/QtFolderPicker.h"
#include "platform/UrlOpener.h"
#include "platform/linux/LinuxWarningBox.h"

#include <QDesktopServices>

std::unique_ptr<WarningBox> WarningBox::createNative() { return std::make_unique<LinuxWarningBox>(); }
std::unique_ptr<FolderPicker> FolderPicker::createNative() { return std::make_unique<QtFolderPicker>(); }

namespace {
// The desktop's own choice of browser (xdg-open underneath).
class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    QString lastError() const override { return QStringLiteral("the desktop has no program for web addresses"); }
};
} // namespace

std::unique_ptr<UrlOpener> UrlOpener::createNative() { return std::make_unique<DesktopUrlOpener>(); }
