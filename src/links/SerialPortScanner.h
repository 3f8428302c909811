#pragma once

#include <QStringList>

// Names of every serial line the serial library enumerates, in its order, followed by the
// names listed in QUILLMARSH_EXTRA_PORTS (comma-separated) that are not among them.
QStringList scanSerialPorts();
