#pragma once

#include "platform/fake/FakePlatform.h"

#include <QTemporaryDir>

// A throw-away folder that stands in for the user's support, documents and temp directories
// for the lifetime of one test.
class TempEnvironment
{
public:
    TempEnvironment() : paths(dir.path()), scoped(&paths)
    {
        QDir().mkpath(paths.applicationSupportDir());
        QDir().mkpath(paths.documentsDir());
        QDir().mkpath(paths.tempDir());
    }

    QString root() const { return dir.path(); }
    QString supportDir() const { return paths.applicationSupportDir(); }
    QString documentsDir() const { return paths.documentsDir(); }
    QString tempDir() const { return paths.tempDir(); }

private:
    QTemporaryDir dir;
    FakePaths paths;
    ScopedSeam<Paths> scoped;
};
