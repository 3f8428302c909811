#pragma once

#include "platform/Paths.h"

// XDG locations: $XDG_DATA_HOME/quillmarsh (default ~/.local/share/quillmarsh) for support files,
// the XDG documents directory for the store.
class LinuxPaths : public Paths
{
public:
    QString applicationSupportDir() const override;
    QString documentsDir() const override;
    QString tempDir() const override;
};
