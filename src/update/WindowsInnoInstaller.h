#pragma once

#include "update/UpdateInstaller.h"

#include <QStringList>

#include <functional>
#include <memory>

// The installer for a bridge that its setup program installed (the setup leaves its uninstaller
// "unins000.exe" beside the executable): the downloaded setup runs silently and the bridge quits
// so the setup can replace it.
class WindowsInnoInstaller : public UpdateInstaller
{
public:
    static constexpr const char *marker = "unins000.exe";
    static constexpr const char *folderName = "Tallyhaven-update";

    explicit WindowsInnoInstaller(std::function<void()> quit) : quit(std::move(quit)) {}

    // An installer when the marker lies in `executableDir`; otherwise nothing, and one line
    // says why only the download link is offered.
    static std::unique_ptr<WindowsInnoInstaller> fromEnvironment(std::function<void()> quit,
                                                                 const QString &executableDir);

    // The switches the setup runs with: no questions, no restart.
    static QStringList switches();

    // The download folder lies in the user's own application support directory and is owner-only
    // where the OS has such rights: a shared temporary directory would let another user plant
    // a file or a link there. Leftovers are deleted without following links.
    QCoro::Task<QString> downloadDir() override;
    // Renames the ".part" file to the setup's name, starts it detached and quits the bridge.
    QCoro::Task<> apply(UpdateInfo info, QString file) override;

    // Where no setup program installed the bridge: the download link goes to the browser.
    static void openDownloadPage(const UpdateInfo &info);

    // Empties `folder` (creating it when missing) and makes it owner-only; a link in its place
    // is removed, never followed. Gives the folder.
    static QString prepareFolder(const QString &folder);

private:
    std::function<void()> quit;
};
