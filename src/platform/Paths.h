#pragma once

#include <QString>

#include <memory>

// Where the bridge keeps its files. The directories are returned whether or not they exist yet;
// callers create what they write into.
class Paths
{
public:
    virtual ~Paths() = default;

    // Per-user application support directory (lock files, logs, keys).
    virtual QString applicationSupportDir() const = 0;
    // The user's documents directory (the device store lives here).
    virtual QString documentsDir() const = 0;
    // The temporary directory.
    virtual QString tempDir() const = 0;

    static std::unique_ptr<Paths> createNative();
};
