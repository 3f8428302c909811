#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the login screen needs of the import from the previous generation of the product. The
// import fills these in; while they are empty the login screen offers no import.
struct LegacyImportOutcome
{
    QString domain;                  // may be empty
    QString username;                // may be empty
    std::optional<QString> password; // nothing when it could not be read
    QString summary;                 // shown to the user, e.g. "Imported 3 devices, 1 already here"
};

struct LegacyImportHooks
{
    // The previous generation's settings file, when there is one to offer.
    std::function<std::optional<QString>()> findLegacyFile;
    // Imports the devices of `file` and returns its account. Throws std::exception (whose
    // what() is shown) when the import fails.
    std::function<LegacyImportOutcome(const QString &file)> run;
};

LegacyImportHooks &legacyImportHooks();
