#include "app/UpdateHooks.h"

UpdateHooks &updateHooks()
{
    static UpdateHooks hooks;
    return hooks;
}
