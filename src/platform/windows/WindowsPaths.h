#pragma once

#include "platform/Paths.h"

// %APPDATA%\Quillmarsh for support files, the user's Documents folder for the store.
class WindowsPaths : public Paths
{
public:
    QString applicationSupportDir() const override;
    QString documentsDir() const override;
    QString tempDir() const override;
};
