#include "links/SerialPortScanner.h"

#include "platform/Seam.h"
#include "platform/SerialBackend.h"

QStringList scanSerialPorts()
{
    QStringList names = Seam<SerialBackend>::get().enumerate();
    const QString extra = qEnvironmentVariable("QUILLMARSH_EXTRA_PORTS");
    for (const QString &entry : extra.split(u',', Qt::SkipEmptyParts)) {
        const QString name = entry.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}
