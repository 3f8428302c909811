#pragma once

#include <QString>

// A path as the bridge shows it to people: inside the home folder as "~/…" (shorter, and the
// same on every machine), elsewhere in the platform's notation.
QString shownPath(const QString &path);
