#include "logging/DebugPrint.h"

#include <QtGlobal>

void debugPrint(const QString &text)
{
    // Straight to the installed handler: no QDebug stream, no category filter, no quoting.
    qt_message_output(QtDebugMsg, QMessageLogContext(), text);
}
