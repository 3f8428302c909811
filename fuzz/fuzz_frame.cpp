// The service's frames as the bridge reads them: the text of one WebSocket message, its JSON,
// the Ask it carries and the Ask's time budget.
//
// What must hold, besides not crashing:
// - the log shows the frame cut to its first 300 characters, never more;
// - a frame that is no JSON object reaches nobody;
// - an "ask" with an id reaches the handler exactly once, with the serial and the Ask exactly as
//   sent (the Ask re-encodes to the frame's data), and is answered exactly once; an "ask"
//   without an id, an "ack" and every other event never reach the handler;
// - the budget is never below the floor nor above the longest budget, and a whole number of
//   seconds above the floor is taken as it is.
#include "FuzzSupport.h"

#include "logging/DebugPrint.h"
#include "server/SocketService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

class SocketFrameFuzz
{
public:
    static void feed(SocketService &service, const QString &text) { service._onFrame(text); }
};

namespace {

struct Call
{
    QString serial;
    Ask ask;
};

QCoro::Task<CommandResult> answer(QList<Call> *calls, QString serial, Ask ask)
{
    calls->append(Call{serial, ask});
    co_return CommandResult{{QStringLiteral("status"), QStringLiteral("OK")}};
}

qsizetype countLines(const QString &start)
{
    qsizetype n = 0;
    for (const QString &line : fuzz::logLines())
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

void checkBudget(const Ask &ask)
{
    using namespace std::chrono;
    const milliseconds floor = seconds(900);
    const milliseconds budget = AskDispatcher::askBudgetFor(ask, floor);
    fuzz::check(budget >= floor && budget <= AskDispatcher::maxAskBudget, "budget out of range");
    const QVariant timeout = ask.value(QStringLiteral("timeout"));
    std::optional<qint64> whole;
    if (timeout.typeId() == QMetaType::Double && std::isfinite(timeout.toDouble())
        && std::fabs(timeout.toDouble()) < 1e15)
        whole = qint64(std::trunc(timeout.toDouble()));
    else if (timeout.typeId() == QMetaType::LongLong || timeout.typeId() == QMetaType::Int)
        whole = timeout.toLongLong();
    const qint64 maxSeconds = duration_cast<seconds>(AskDispatcher::maxAskBudget).count();
    if (whole && *whole > 900 && *whole <= maxSeconds)
        fuzz::check(budget == seconds(*whole), "a whole number of seconds above the floor was not taken",
                    QByteArray::number(*whole));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::startQt();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<Call> calls;
    {
        SocketService service(QStringLiteral("127.0.0.1:9"), QStringLiteral("fuzz"), QStringLiteral("fuzz"));
        service.onAsk = [&calls](const QString &serial, const Ask &ask) { return answer(&calls, serial, ask); };
        fuzz::logLines().clear();
        SocketFrameFuzz::feed(service, text);
        QCoreApplication::processEvents();
    }

    const QStringList &lines = fuzz::logLines();
    const QString rawPrefix = QStringLiteral("[Socket] RAW ← ");
    fuzz::check(!lines.isEmpty() && lines.first().startsWith(rawPrefix), "the frame was not logged first");
    const QString shown = lines.first().mid(rawPrefix.size());
    // The log escapes control characters, so the frame is compared as the log writes it.
    if (text.size() <= 300) {
        fuzz::check(shown == escapeControls(text), "a short frame was not logged whole");
    } else {
        QString cut = text.left(300);
        if (cut.back().isHighSurrogate())
            cut.chop(1);
        fuzz::check(shown == escapeControls(cut) + QStringLiteral("…"), "a long frame was not cut to 300 characters");
    }

    const qsizetype unanswered = countLines(QStringLiteral("[Socket] Cannot ack "));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::IllegalNumber) {
        // Numbers beyond a double are read as the nearest one: the Ask still gets its one reply.
        fuzz::check(calls.size() <= 1, "one frame reached the handler more than once");
        fuzz::check(unanswered <= 1, "answered more than once");
    } else if (error.error != QJsonParseError::NoError || !document.isObject()) {
        fuzz::check(calls.isEmpty() && unanswered == 0, "a frame that is no JSON object was acted on");
        fuzz::check(countLines(QStringLiteral("[Socket] Bad frame, not JSON: ")) == 1, "bad frame not logged");
    } else {
        const QJsonObject frame = document.object();
        const QJsonValue id = frame.value(QStringLiteral("id"));
        const QJsonValue event = frame.value(QStringLiteral("event"));
        const bool hasId = id.isString() && !id.toString().isEmpty();
        if (event == QJsonValue(QStringLiteral("ask")) && hasId) {
            fuzz::check(calls.size() == 1, "an Ask with an id did not reach the handler exactly once");
            fuzz::check(unanswered == 1, "an Ask was not answered exactly once");
            const QJsonValue dataValue = frame.value(QStringLiteral("data"));
            const QJsonObject sent = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
            const QJsonValue serial = sent.value(QStringLiteral("serial"));
            fuzz::check(calls.first().serial == (serial.isString() ? serial.toString() : QString()),
                        "the handler got another serial");
            fuzz::check(QJsonObject::fromVariantMap(calls.first().ask) == sent,
                        "the Ask does not re-encode to the frame's data", text.toUtf8().left(500));
        } else {
            fuzz::check(calls.isEmpty(), "a frame other than an Ask with an id reached the handler");
            const bool other = event != QJsonValue(QStringLiteral("ask")) && event != QJsonValue(QStringLiteral("ack"));
            const bool textId = id.isString();
            fuzz::check(unanswered == (other && textId ? 1 : 0), "an unknown event was not answered once");
        }
    }
    for (const Call &call : calls)
        checkBudget(call.ask);
    return 0;
}
