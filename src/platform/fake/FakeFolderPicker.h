#pragma once

#include "platform/FolderPicker.h"

#include <QStringList>

// A picker that answers as the test says and records where it was asked to start.
class FakeFolderPicker : public FolderPicker
{
public:
    std::optional<QString> pickFolder(QWidget *, const QString &startDir, QString *error) override
    {
        startDirs.append(startDir);
        if (!failure.isEmpty()) {
            if (error)
                *error = failure;
            return std::nullopt;
        }
        return answer;
    }

    std::optional<QString> answer; // nothing: the user cancels
    QString failure;               // not empty: the picker cannot be opened
    QStringList startDirs;
};
