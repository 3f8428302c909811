// A Printec terminal's side of one conversation, arbitrary bytes in arbitrary chunks: the
// exchange must pick out only a well-framed answer to its own request and write nothing but its
// request, single ACK or NAK bytes and well-formed replies to hold requests.
// Input: one byte n, then n % 8 chunk lengths, then the terminal's bytes.
#include "FuzzSupport.h"

#include "executor/framing/Printec.h"
#include "links/DeviceLinks.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace {

using namespace std::chrono_literals;

QCoro::Task<> drive(PrintecExchange *exchange, QByteArray request, std::optional<PrintecExchange::Outcome> *out)
{
    *out = co_await exchange->run(request, 1ms);
}

// Well-framed messages in the bytes as the terminal sent them: STX, message, ETX, any LRC.
qsizetype framedMessages(const QByteArray &bytes)
{
    qsizetype count = 0;
    for (qsizetype at = bytes.indexOf(Printec::STX); at >= 0; at = bytes.indexOf(Printec::STX, at + 1)) {
        const qsizetype etx = bytes.indexOf(Printec::ETX, at);
        if (etx >= 0 && etx + 1 < bytes.size())
            ++count;
    }
    return count;
}

bool isFramed(const QByteArray &bytes)
{
    if (bytes.size() < 3 || bytes.front() != Printec::STX || bytes.at(bytes.size() - 2) != Printec::ETX)
        return false;
    const QByteArray message = bytes.mid(1, bytes.size() - 3);
    return quint8(bytes.back()) == Printec::lrc(message) && Printec::frame(message) == bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::startQt();
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype lengthCount = std::min<qsizetype>(quint8(input.at(0)) % 8, input.size() - 1);
    const QByteArray bytes = input.mid(1 + lengthCount);

    const QByteArray request = Printec::handshake(42);
    const QByteArray framedRequest = *Printec::frame(request);
    QList<QByteArray> written;
    ReplyStream stream;
    ExecutorTimings timings;
    timings.printecAckWait = 1ms;
    std::optional<PrintecExchange::Outcome> outcome;
    {
        PrintecExchange exchange(&stream, [&written](const QByteArray &b) { written.append(b); }, true, timings);
        QCoro::Task<> task = drive(&exchange, request, &outcome);
        for (const QByteArray &part : fuzz::chunks(bytes, input.mid(1, lengthCount)))
            Q_EMIT stream.chunk(part);
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    fuzz::check(!written.isEmpty() && written.first() == framedRequest, "the request was not written first");
    qsizetype acks = 0;
    for (const QByteArray &w : written) {
        if (w == framedRequest)
            continue;
        if (w.size() == 1 && (w.front() == Printec::ACK || w.front() == Printec::NAK)) {
            ++acks;
            continue;
        }
        fuzz::check(isFramed(w), "wrote something that is not a well-formed frame", w.toHex());
        const std::optional<PrintecHeader> hold = PrintecHeader::parse(w.mid(1, w.size() - 3));
        fuzz::check(hold && hold->isResponse && hold->kind == u"01", "wrote a frame that is no hold reply", w.toHex());
    }
    fuzz::check(acks <= framedMessages(bytes), "acknowledged more messages than were sent");

    if (outcome->ok()) {
        const QByteArray &answer = outcome->answer;
        QByteArray expected;
        expected.append(Printec::STX).append(answer).append(Printec::ETX).append(char(Printec::lrc(answer)));
        fuzz::check(bytes.contains(expected), "the answer was not framed with a good LRC in the input", answer.toHex());
        const std::optional<PrintecHeader> header = PrintecHeader::parse(answer);
        fuzz::check(header && header->isResponse && header->kind == u"00" && header->number == u"042",
                    "took an answer that is not the one to the request", answer.toHex());
    }
    fuzz::logLines().clear();
    return 0;
}
