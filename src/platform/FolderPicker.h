#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The operating system's folder picker.
//
// Contract: pickFolder() shows the picker over `parent`, starting in `startDir` when that is not
// empty, and returns the chosen folder, or nothing when the user cancelled. When the picker
// cannot be shown at all it returns nothing and puts the reason in `error`.
class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    virtual std::optional<QString> pickFolder(QWidget *parent, const QString &startDir, QString *error) = 0;

    static std::unique_ptr<FolderPicker> createNative();
};
