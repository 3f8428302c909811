// The "tcp:{host}:{port}" notation of networked devices' targets, as typed into the editor or
// stored by an older version. What must hold, besides not crashing: a target read has a host and
// a port from 1 to 65535; blanks around the text change nothing; and the text the bridge writes
// for a target it read reads back as the same target.
#include "FuzzSupport.h"

#include "links/TcpSerialManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<TcpSerialManager::Target> target = TcpSerialManager::parseTarget(text);
    const std::optional<TcpSerialManager::Target> padded =
        TcpSerialManager::parseTarget(QStringLiteral(" \t") + text + QStringLiteral("  "));
    fuzz::check(padded == target, "blanks around the text changed the target", text.toUtf8());
    if (!target)
        return 0;
    fuzz::check(!target->host.isEmpty(), "a target without a host");
    fuzz::check(target->port >= 1, "a target with port 0");
    // A host that itself begins with "[" has no unbracketed form; every other one must read back.
    if (!target->host.startsWith(u'[')) {
        const QString written = TcpSerialManager::targetFor(target->host, target->port);
        fuzz::check(TcpSerialManager::parseTarget(written) == target, "the written target reads back differently",
                    written.toUtf8());
    }
    return 0;
}
