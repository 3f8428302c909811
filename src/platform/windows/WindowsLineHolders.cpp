#include "platform/LineHolders.h"

// Windows opens a COM port for one process only; the second opener's "access denied" is the
// answer.
QList<LineHolder> lineHolders(const QString &)
{
    return {};
}
