#include "screens/LegacyImportHooks.h"

LegacyImportHooks &legacyImportHooks()
{
    static LegacyImportHooks hooks;
    return hooks;
}
