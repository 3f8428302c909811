#pragma once

// One device reply reader fed arbitrary bytes in arbitrary chunks. Input: one byte n, then n % 8
// chunk lengths, then the bytes the device sends.
//
// What must hold, besides not crashing:
// - the reply it reports is made of bytes that were fed: its data and status fields are pieces
//   of the input, never longer than it, never bytes from elsewhere;
// - the cut into chunks does not change the outcome (for the plain Datecs framing only while no
//   SYN or NAK is fed, whose meaning depends on where a chunk starts);
// - an "OK" reply came from a complete frame, so the reader has settled on it.

#include "FuzzSupport.h"

#include "executor/ReplyReader.h"
#include "links/DeviceLinks.h"

#include <chrono>
#include <optional>

namespace fuzz {

inline std::optional<Response> readReply(const QString &protocol, bool datecsX, const QList<QByteArray> &parts)
{
    ReplyStream stream;
    ReplyReader reader(&stream, protocol, datecsX, /*keepAlive*/ true);
    reader.start();
    for (const QByteArray &part : parts)
        Q_EMIT stream.chunk(part);
    auto settled = reader.result().wait(std::chrono::milliseconds(0));
    if (!settled.await_ready())
        return std::nullopt;
    return settled.await_resume();
}

inline int fuzzReplyReader(const QString &protocol, bool datecsX, const uint8_t *data, size_t size)
{
    startQt();
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype lengthCount = std::min<qsizetype>(quint8(input.at(0)) % 8, input.size() - 1);
    const QByteArray lengths = input.mid(1, lengthCount);
    const QByteArray bytes = input.mid(1 + lengthCount);

    const std::optional<Response> chunked = readReply(protocol, datecsX, chunks(bytes, lengths));
    if (chunked) {
        check(chunked->status == u"OK" || chunked->status == u"ERROR", "status is OK or ERROR");
        check(chunked->answer.size() + chunked->statusBytes.size() <= bytes.size(),
              "reply fields longer than what was fed");
        check(bytes.contains(chunked->answer), "data field is not a piece of the input", chunked->answer.toHex());
        check(bytes.contains(chunked->statusBytes), "status field is not a piece of the input",
              chunked->statusBytes.toHex());
    }

    const bool chunkSensitive = protocol == u"datecs" && (bytes.contains('\x15') || bytes.contains('\x16'));
    if (!chunkSensitive) {
        const std::optional<Response> whole = readReply(protocol, datecsX, {bytes});
        check(whole.has_value() == chunked.has_value(), "cutting into chunks changed whether a reply completed",
              bytes.toHex());
        if (whole)
            check(*whole == *chunked, "cutting into chunks changed the reply", bytes.toHex());
    }
    logLines().clear();
    return 0;
}

} // namespace fuzz
