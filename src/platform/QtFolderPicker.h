#pragma once

#include "platform/FolderPicker.h"

// Qt's folder dialog, which is the platform's own picker where the platform has one.
class QtFolderPicker : public FolderPicker
{
public:
    std::optional<QString> pickFolder(QWidget *parent, const QString &startDir, QString *error) override;
};
