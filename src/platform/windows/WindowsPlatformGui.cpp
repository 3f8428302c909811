// Windows implementations of the platform interfaces that need widgets.
#include "platform/QtFolderPicker.h"
#include "platform/UrlOpener.h"

#include <QProcess>

std::unique_ptr<FolderPicker> FolderPicker::createNative() { return std::make_unique<QtFolderPicker>(); }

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
