#include "SocketTestKit.h"
#include "server/RequestPayloads.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace SocketTestKit;
using namespace Qt::StringLiterals;
using Reply = ServiceEmulator::Reply;

Q_DECLARE_METATYPE(ServiceEmulator::Reply)

namespace {

QCoro::Task<CommandResult> answerWhenReleased(PendingResult<bool> gate, CommandResult result)
{
    co_await gate.wait();
    co_return result;
}

QCoro::Task<CommandResult> failWith(QString reason)
{
    throw std::runtime_error(reason.toStdString());
    co_return CommandResult();
}

const CommandResult okResult{{u"protocol"_s, 1.1},     {u"answer"_s, QVariantList{6, 0}},
                             {u"status"_s, u"OK"_s},   {u"status_bytes"_s, QVariantList{0, 0, 0, 0, 0, 0}},
                             {u"message"_s, u"ok"_s},  {u"serial"_s, u"dev-1"_s},
                             {u"vendor"_s, u"datecs"_s}};

const QJsonObject errorPayload{{u"protocol"_s, 1.1},       {u"answer"_s, u"{}"_s}, {u"status"_s, u"ERROR"_s},
                               {u"status_bytes"_s, QJsonArray()}, {u"message"_s, u"ok"_s},
                               {u"serial"_s, u"dev-1"_s},  {u"vendor"_s, u""_s}};

} // namespace

// The frames on a working link: the service's Asks, the bridge's requests and their answers.
class TestSocketFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rawLogLineCut_data();
    void rawLogLineCut();
    void badFramesAndBinaryIgnored();
    void unknownEventsAnsweredOnlyWithId();
    void askAnsweredOnceAfterTwoHeartbeats();
    void lateResultAfterBudgetDropped();
    void askTimersNeverEarly_data();
    void askTimersNeverEarly();
    void askFailures_data();
    void askFailures();
    void askWithoutIdDropped();
    void askReplyLostWhenConnectionClosed();
    void askBudgetFor_data();
    void askBudgetFor();
    void outOfRangeNumbersStillAnsweredOnce_data();
    void outOfRangeNumbersStillAnsweredOnce();
    void registerPayload_data();
    void registerPayload();
    void registerResults_data();
    void registerResults();
    void unregisterFrameAndResult();
    void requestOutcomes_data();
    void requestOutcomes();
    void ediOutcomes_data();
    void ediOutcomes();
    void ediEmptyFile();
    void ediNotConnected();
    void fetchDeviceNames();
    void vendorFor_data();
    void vendorFor();
    void idsContinueAfterReconnect();
    void pendingRequestsFlushedInOrderOnDisconnect();

private:
    std::unique_ptr<SocketService> connectedLink(const SocketService::Timings &timings = fastTimings());
    // A logged-in link whose requests of kind `event` get `reply` (the others are accepted), and
    // whose requests give up after 300 ms.
    std::unique_ptr<SocketService> linkAnswering(const QString &event, const ServiceEmulator::Reply &reply);
    // Waits for the acknowledgement of frame `id` sent by the bridge.
    ServiceEmulator::Frame waitForAck(const QString &id);
    QList<ServiceEmulator::Frame> bridgeAcks() const { return service->framesOf(u"ack"_s); }

    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
};

void TestSocketFrames::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestSocketFrames::init()
{
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    connectivity = std::make_unique<FakeConnectivity>();
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(connectivity.get());
}

void TestSocketFrames::cleanup()
{
    scopedConnectivity.reset();
    connectivity.reset();
    service.reset();
}

std::unique_ptr<SocketService> TestSocketFrames::connectedLink(const SocketService::Timings &timings)
{
    auto link = std::make_unique<SocketService>(service->domain(), u"anna"_s, u"pw"_s, timings);
    QCoro::waitFor(link->init());
    if (!QTest::qWaitFor([&] { return link->isConnected(); }, 10000))
        QTest::qFail("the link did not log in", __FILE__, __LINE__);
    return link;
}

std::unique_ptr<SocketService> TestSocketFrames::linkAnswering(const QString &event, const ServiceEmulator::Reply &reply)
{
    SocketService::Timings timings = fastTimings();
    timings.requestTimeout = 300ms;
    timings.ediTimeout = 300ms;
    auto link = connectedLink(timings);
    service->onRequest = [reply, event](const ServiceEmulator::Frame &frame) {
        return frame.event() == event ? reply : ServiceEmulator::accept();
    };
    return link;
}

ServiceEmulator::Frame TestSocketFrames::waitForAck(const QString &id)
{
    auto find = [this, &id]() -> std::optional<ServiceEmulator::Frame> {
        for (const ServiceEmulator::Frame &frame : bridgeAcks())
            if (frame.id() == id)
                return frame;
        return std::nullopt;
    };
    if (!QTest::qWaitFor([&] { return find().has_value(); }, 10000))
        QTest::qFail(qPrintable(u"no acknowledgement of "_s + id), __FILE__, __LINE__);
    return find().value_or(ServiceEmulator::Frame());
}

void TestSocketFrames::rawLogLineCut_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("logged");
    QTest::newRow("short") << 5 << u"xxxxx"_s;
    QTest::newRow("exactly 300") << 300 << QString(300, u'x');
    QTest::newRow("301") << 301 << QString(300, u'x') + u"…"_s;
    QTest::newRow("5000") << 5000 << QString(300, u'x') + u"…"_s;
}

void TestSocketFrames::rawLogLineCut()
{
    QFETCH(int, length);
    QFETCH(QString, logged);
    auto link = connectedLink();
    ConsoleCapture console;
    QVERIFY(service->sendText(QString(length, u'x')));
    QM_TRY(console.contains(u"[Socket] Bad frame, not JSON: "_s));
    QVERIFY(console.lines.contains(u"[Socket] RAW ← "_s + logged));
}

void TestSocketFrames::badFramesAndBinaryIgnored()
{
    auto link = connectedLink();
    ConsoleCapture console;
    QVERIFY(service->sendText(u"not json"_s));
    QVERIFY(service->sendText(u"[1,2,3]"_s));
    QVERIFY(service->sendText(u"\"just a text\""_s));
    QVERIFY(service->sendBinary(QByteArray("\x01\x02\x03", 3)));
    // A frame that is answered shows that everything before it was read and left unanswered.
    QVERIFY(service->sendFrame({{u"id"_s, u"marker"_s}, {u"event"_s, u"hello"_s}}));
    waitForAck(u"marker"_s);

    QCOMPARE(bridgeAcks().size(), 1);
    int badFrames = 0;
    for (const QString &line : std::as_const(console.lines))
        badFrames += line.startsWith(u"[Socket] Bad frame, not JSON: "_s);
    QCOMPARE(badFrames, 3);
    QVERIFY(console.contains(u"[Socket] RAW ← <binary message, 3 bytes, ignored>"_s));
    QVERIFY(link->isConnected());
}

void TestSocketFrames::unknownEventsAnsweredOnlyWithId()
{
    auto link = connectedLink();
    ConsoleCapture console;
    QVERIFY(service->sendFrame({{u"event"_s, u"ping"_s}, {u"data"_s, QJsonObject()}}));
    QVERIFY(service->sendFrame({{u"id"_s, u"X1"_s}, {u"event"_s, u"ping"_s}, {u"data"_s, QJsonObject()}}));
    const ServiceEmulator::Frame ack = waitForAck(u"X1"_s);
    QCOMPARE(ack.text, u"{\"id\":\"X1\",\"event\":\"ack\",\"error\":\"Unknown event: ping\",\"data\":{}}"_s);
    QCOMPARE(bridgeAcks().size(), 1);
    QCOMPARE(console.lines.count(u"[Socket] Unknown event from server: ping"_s), 2);
}

void TestSocketFrames::askAnsweredOnceAfterTwoHeartbeats()
{
    // The heartbeat stands for ten seconds and the handler answers between the second and the
    // third beat, as a device answering in 25 seconds would.
    SocketService::Timings timings = fastTimings();
    timings.askHeartbeat = 200ms;
    auto link = connectedLink(timings);
    PendingResult<bool> gate;
    QString seenSerial;
    Ask seenAsk;
    link->onAsk = [&, gate](const QString &serial, const Ask &ask) {
        seenSerial = serial;
        seenAsk = ask;
        return answerWhenReleased(gate, okResult);
    };
    connect(service.get(), &ServiceEmulator::frameReceived, this, [this, gate](const QString &event) {
        if (event == u"busy"_s && service->framesOf(u"busy"_s).size() == 2)
            gate.settle(true);
    });
    ConsoleCapture console;
    const QString askId = service->sendAsk(
        {{u"serial"_s, u"dev-1"_s}, {u"command"_s, u"ask"_s}, {u"cmd"_s, 90}, {u"data"_s, u"MQk="_s}, {u"timeout"_s, 30}});
    const ServiceEmulator::Frame ack = waitForAck(askId);

    QCOMPARE(seenSerial, u"dev-1"_s);
    QCOMPARE(seenAsk.value(u"cmd"_s).toInt(), 90);
    QCOMPARE(seenAsk.value(u"data"_s).toString(), u"MQk="_s);
    const QList<ServiceEmulator::Frame> busy = service->framesOf(u"busy"_s);
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(0).text, u"{\"id\":\"C2\",\"event\":\"busy\",\"data\":{\"id\":\"%1\"}}"_s.arg(askId));
    QCOMPARE(busy.at(1).text, u"{\"id\":\"C3\",\"event\":\"busy\",\"data\":{\"id\":\"%1\"}}"_s.arg(askId));
    // The result's members go out in the order the service reads them, not sorted.
    QCOMPARE(ack.text, u"{\"id\":\"%1\",\"event\":\"ack\",\"error\":null,\"data\":{\"protocol\":1.1,"
                       "\"answer\":[6,0],\"status\":\"OK\",\"status_bytes\":[0,0,0,0,0,0],\"message\":\"ok\","
                       "\"serial\":\"dev-1\",\"vendor\":\"datecs\"}}"_s.arg(askId));
    QVERIFY(console.contains(u"[Socket] ASK %1 serial=dev-1 cmd=90 command=ask"_s.arg(askId)));
    QVERIFY(console.contains(u"[Socket] ASK %1 → ack status=OK"_s.arg(askId)));

    QSignalSpy more(service.get(), &ServiceEmulator::frameReceived);
    QVERIFY(!more.wait(700)); // three more heartbeat intervals: the heartbeat has stopped
    QCOMPARE(bridgeAcks().size(), 1);
}

void TestSocketFrames::lateResultAfterBudgetDropped()
{
    SocketService::Timings timings = fastTimings();
    timings.minAskBudget = 300ms;
    auto link = connectedLink(timings);
    PendingResult<bool> gate;
    link->onAsk = [gate](const QString &, const Ask &) { return answerWhenReleased(gate, okResult); };
    ConsoleCapture console;
    const QString askId = service->sendAsk({{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 48}});
    const ServiceEmulator::Frame ack = waitForAck(askId);
    QVERIFY2(ack.json.value(u"error"_s).toString().contains(u"0.3 s"_s), qPrintable(ack.text));
    QCOMPARE(ack.json.value(u"data"_s).toObject(), errorPayload);
    QVERIFY(console.contains(u"[Socket] ASK %1 handler error: "_s.arg(askId)));

    gate.settle(true);
    QM_TRY(console.contains(u"[Socket] ASK %1 result after its budget ran out — dropped"_s.arg(askId)));
    QVERIFY(service->sendFrame({{u"id"_s, u"marker"_s}, {u"event"_s, u"hello"_s}}));
    waitForAck(u"marker"_s);
    QCOMPARE(bridgeAcks().size(), 2); // the time-out and the marker
}

void TestSocketFrames::askTimersNeverEarly_data()
{
    QTest::addColumn<bool>("budget"); // else the heartbeat
    QTest::newRow("budget") << true;
    QTest::newRow("heartbeat") << false;
}

void TestSocketFrames::askTimersNeverEarly()
{
    // The budget is a floor the service relies on, and the heartbeat keeps its period. A coarse
    // timer may fire up to 5 % early, depending on where in the second it was started: Asks started
    // at spread-out moments show it.
    QFETCH(bool, budget);
    constexpr auto interval = 1000ms;
    SocketService::Timings timings = fastTimings();
    if (budget)
        timings.minAskBudget = interval;
    else
        timings.askHeartbeat = interval;
    auto link = connectedLink(timings);
    QList<PendingResult<bool>> gates;
    link->onAsk = [&gates](const QString &, const Ask &) {
        gates.append(PendingResult<bool>());
        return answerWhenReleased(gates.last(), okResult);
    };
    QElapsedTimer clock;
    clock.start();
    QHash<QString, qint64> sentAt;
    QHash<QString, qint64> seenAt; // the time-out's ack, or the first heartbeat
    QObject scope;
    connect(service.get(), &ServiceEmulator::frameReceived, &scope, [&](const QString &event) {
        const ServiceEmulator::Frame &frame = service->frames().constLast();
        QString id;
        if (budget && event == u"ack"_s)
            id = frame.id();
        else if (!budget && event == u"busy"_s)
            id = frame.data().value(u"id"_s).toString();
        if (!id.isEmpty() && !seenAt.contains(id))
            seenAt.insert(id, clock.nsecsElapsed());
    });
    constexpr int asks = 10;
    for (int i = 0; i < asks; ++i)
        QTimer::singleShot(i * 53, &scope, [&, i] {
            const qint64 now = clock.nsecsElapsed();
            sentAt.insert(service->sendAsk({{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 48}}, u"T%1"_s.arg(i)), now);
        });
    QTRY_VERIFY_WITH_TIMEOUT(seenAt.size() == asks, 10000);
    for (auto it = sentAt.cbegin(); it != sentAt.cend(); ++it) {
        const qint64 waitedMs = (seenAt.value(it.key()) - it.value()) / 1'000'000;
        QVERIFY2(waitedMs >= interval.count(), qPrintable(u"%1 came after %2 ms"_s.arg(it.key()).arg(waitedMs)));
    }
    for (const PendingResult<bool> &gate : std::as_const(gates))
        gate.settle(true);
}

void TestSocketFrames::askFailures_data()
{
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<QString>("error");
    QTest::newRow("no handler") << false << u"No ask handler"_s;
    QTest::newRow("handler fails") << true << u"port COM3 is busy"_s;
}

void TestSocketFrames::askFailures()
{
    QFETCH(bool, withHandler);
    QFETCH(QString, error);
    auto link = connectedLink();
    if (withHandler)
        link->onAsk = [error](const QString &, const Ask &) { return failWith(error); };
    const QString askId = service->sendAsk({{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 48}});
    const ServiceEmulator::Frame ack = waitForAck(askId);
    QCOMPARE(ack.json.value(u"error"_s).toString(), error);
    QCOMPARE(ack.json.value(u"data"_s).toObject(), errorPayload);
    QCOMPARE(bridgeAcks().size(), 1);
}

void TestSocketFrames::askWithoutIdDropped()
{
    auto link = connectedLink();
    int calls = 0;
    link->onAsk = [&calls](const QString &, const Ask &) {
        ++calls;
        return failWith(u"unused"_s);
    };
    ConsoleCapture console;
    QVERIFY(service->sendFrame({{u"event"_s, u"ask"_s}, {u"data"_s, QJsonObject{{u"serial"_s, u"dev-1"_s}}}}));
    QM_TRY(console.contains(u"[Socket] ASK without id — cannot reply, dropped"_s));
    QCOMPARE(calls, 0);
    QVERIFY(bridgeAcks().isEmpty());
}

void TestSocketFrames::askReplyLostWhenConnectionClosed()
{
    SocketService::Timings timings = fastTimings();
    auto link = connectedLink(timings);
    PendingResult<bool> gate;
    link->onAsk = [gate](const QString &, const Ask &) { return answerWhenReleased(gate, okResult); };
    ConsoleCapture console;
    const QString askId = service->sendAsk({{u"serial"_s, u"dev-1"_s}});
    QM_TRY(console.contains(u"[Socket] ASK %1 serial=dev-1"_s.arg(askId)));

    // The service goes away while the device works: the reply has nowhere to go and is not
    // kept for a later connection.
    service->setAcceptingConnections(false);
    service->dropConnections();
    QM_TRY(!link->isConnected() && link->isReconnectScheduled());
    gate.settle(true);
    QM_TRY(console.contains(u"[Socket] Cannot ack %1 — socket closed"_s.arg(askId)));
    service->setAcceptingConnections(true);
    QM_TRY(link->isConnected());
    QVERIFY(bridgeAcks().isEmpty());
}

void TestSocketFrames::askBudgetFor_data()
{
    QTest::addColumn<QVariant>("timeout");
    QTest::addColumn<qint64>("seconds");
    const qint64 longest = std::chrono::duration_cast<std::chrono::seconds>(AskDispatcher::maxAskBudget).count();
    QTest::newRow("absent") << QVariant() << 900LL;
    QTest::newRow("60 is raised to 900") << QVariant(60) << 900LL;
    QTest::newRow("1200 text") << QVariant(u"1200"_s) << 1200LL;
    QTest::newRow("1200.9 truncated") << QVariant(1200.9) << 1200LL;
    QTest::newRow("1200 integer") << QVariant(qint64(1200)) << 1200LL;
    QTest::newRow("abc") << QVariant(u"abc"_s) << 900LL;
    QTest::newRow("1200.5 text is no whole number") << QVariant(u"1200.5"_s) << 900LL;
    QTest::newRow("0") << QVariant(0) << 900LL;
    QTest::newRow("-5") << QVariant(-5) << 900LL;
    QTest::newRow("-5000.5") << QVariant(-5000.5) << 900LL;
    QTest::newRow("true") << QVariant(true) << 900LL;
    QTest::newRow("NaN") << QVariant(std::nan("")) << 900LL;
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << longest;
    QTest::newRow("-infinity") << QVariant(-std::numeric_limits<double>::infinity()) << 900LL;
    QTest::newRow("1e300") << QVariant(1e300) << longest;
    QTest::newRow("huge whole number text") << QVariant(u"99999999999999999999999"_s) << longest;
    QTest::newRow("largest integer") << QVariant(std::numeric_limits<qint64>::max()) << longest;
    QTest::newRow("just under the longest") << QVariant(longest - 1) << longest - 1;
}

void TestSocketFrames::askBudgetFor()
{
    QFETCH(QVariant, timeout);
    QFETCH(qint64, seconds);
    Ask ask{{u"serial"_s, u"dev-1"_s}};
    if (timeout.isValid())
        ask.insert(u"timeout"_s, timeout);
    QCOMPARE(AskDispatcher::askBudgetFor(ask).count(), seconds * 1000);
}

void TestSocketFrames::outOfRangeNumbersStillAnsweredOnce_data()
{
    // JSON can carry numbers far beyond any duration, and beyond what a double holds; the Ask
    // reaches its handler with the nearest double in their place.
    QTest::addColumn<QString>("number");
    QTest::addColumn<double>("seen");
    const double largest = std::numeric_limits<double>::max();
    const QString digits310 = u"1"_s + QString(310, u'0');
    const QString tiny = u"0."_s + QString(400, u'0') + u"1"_s;
    QTest::newRow("in range stays") << u"1e300"_s << 1e300;
    QTest::newRow("310-digit integer") << digits310 << largest;
    QTest::newRow("negative 310-digit integer") << u"-"_s + digits310 << -largest;
    QTest::newRow("310 digits and a fraction") << digits310 + u".25"_s << largest;
    QTest::newRow("0. 400 zeros 1") << tiny << 0.0;
    QTest::newRow("negative 0. 400 zeros 1") << u"-"_s + tiny << 0.0;
    QTest::newRow("1e400") << u"1e400"_s << largest;
    QTest::newRow("-1E+400") << u"-1E+400"_s << -largest;
    QTest::newRow("1e-400") << u"1e-400"_s << 0.0;
    QTest::newRow("-1e-400") << u"-1e-400"_s << 0.0;
    QTest::newRow("exponent beyond any integer") << u"2e99999999999999999999999"_s << largest;
    QTest::newRow("tiny exponent beyond any integer") << u"2e-99999999999999999999999"_s << 0.0;
    QTest::newRow("fraction and tiny exponent") << u"0.000001e-400"_s << 0.0;
    QTest::newRow("310 digits and a small exponent") << digits310 + u"e-1"_s << largest;
}

void TestSocketFrames::outOfRangeNumbersStillAnsweredOnce()
{
    QFETCH(QString, number);
    QFETCH(double, seen);
    QList<Ask> asks;
    auto link = connectedLink();
    link->onAsk = [&asks](const QString &, const Ask &ask) {
        asks.append(ask);
        PendingResult<bool> released;
        released.settle(true);
        return answerWhenReleased(released, okResult);
    };
    // The number in the budget, in the command, and deep inside another member; a text that
    // looks like a number beside it is left alone.
    const QString negated = number.startsWith(u'-') ? number.mid(1) : u"-"_s + number;
    const QStringList asksSent = {
        u"{\"id\":\"T0\",\"event\":\"ask\",\"data\":{\"serial\":\"dev-1\",\"timeout\":%1}}"_s.arg(number),
        u"{\"id\":\"T1\",\"event\":\"ask\",\"data\":{\"serial\":\"dev-1\",\"cmd\":%1,\"note\":\"1e400 \\\" %1\"}}"_s.arg(number),
        u"{\"id\":\"T2\",\"event\":\"ask\",\"data\":{\"serial\":\"dev-1\",\"extra\":{\"list\":[1,%1,%2]}}}"_s.arg(number, negated),
    };
    for (const QString &text : asksSent)
        QVERIFY(service->sendText(text));
    for (int i = 0; i < asksSent.size(); ++i) {
        const ServiceEmulator::Frame ack = waitForAck(u"T%1"_s.arg(i));
        QVERIFY2(ack.json.value(u"error"_s).isNull(), qPrintable(ack.text));
        QCOMPARE(ack.json.value(u"data"_s).toObject(), QJsonObject::fromVariantMap(okResult));
    }
    QVERIFY(service->sendFrame({{u"id"_s, u"marker"_s}, {u"event"_s, u"hello"_s}}));
    waitForAck(u"marker"_s);
    QCOMPARE(bridgeAcks().size(), asksSent.size() + 1); // one reply for each

    QCOMPARE(asks.size(), asksSent.size());
    const auto byId = [&asks](const QString &key) {
        for (const Ask &ask : asks)
            if (ask.contains(key))
                return ask;
        return Ask();
    };
    QCOMPARE(byId(u"timeout"_s).value(u"timeout"_s).toDouble(), seen);
    QCOMPARE(byId(u"cmd"_s).value(u"cmd"_s).toDouble(), seen);
    QCOMPARE(byId(u"cmd"_s).value(u"note"_s).toString(), u"1e400 \" %1"_s.arg(number));
    const QVariantList list = byId(u"extra"_s).value(u"extra"_s).toMap().value(u"list"_s).toList();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(1).toDouble(), seen);
    QCOMPARE(list.at(2).toDouble(), -seen);
}

void TestSocketFrames::registerPayload_data()
{
    QTest::addColumn<DeviceRecord>("record");
    QTest::addColumn<QString>("data"); // {domain} stands for the link's domain

    const QString sid = u"0b7d3c51-5a0e-4c7e-9c1e-5d7b9f0a2c11"_s;
    QTest::newRow("Datecs X printer on a serial line")
        << DeviceRecord{{u"serial_id"_s, sid},       {u"device_type"_s, u"serial"_s}, {u"vendor"_s, u"datecs"_s},
                        {u"printer_name"_s, u"Till 1"_s}, {u"raw_name"_s, u"FP-700X"_s}, {u"datecs_x"_s, true},
                        {u"port"_s, u"COM3"_s},      {u"baud_rate"_s, 115200},        {u"data_bits"_s, 8},
                        {u"parity"_s, u"None"_s},    {u"stop_bits"_s, 1},             {u"raw_path"_s, QVariant()}}
        << u"{\"domain\":\"{domain}\",\"type\":\"serial\",\"serial\":\"%1\",\"vendor\":\"datecs\",\"name\":\"Till 1\","
           "\"x\":true,\"ports\":\"COM3\",\"baudRate\":115200,\"dataBits\":8,\"parity\":\"None\",\"stopBits\":1}"_s.arg(sid);
    QTest::newRow("pay terminal of vendor DSK")
        << DeviceRecord{{u"serial_id"_s, sid}, {u"device_type"_s, u"pos"_s}, {u"vendor"_s, u"DSK"_s},
                        {u"raw_name"_s, u"Terminal"_s}, {u"raw_path"_s, u"tcp:10.0.0.7:5000"_s}}
        << u"{\"domain\":\"{domain}\",\"type\":\"pos\",\"serial\":\"%1\",\"vendor\":\"pay_terminal\",\"name\":\"Terminal\","
           "\"manufacturer\":\"dsk\",\"path\":\"tcp:10.0.0.7:5000\"}"_s.arg(sid);
    QTest::newRow("pay terminal without vendor")
        << DeviceRecord{{u"serial_id"_s, sid}, {u"device_type"_s, u"pos"_s}, {u"vendor"_s, u""_s}}
        << u"{\"domain\":\"{domain}\",\"type\":\"pos\",\"serial\":\"%1\",\"vendor\":\"pay_terminal\",\"name\":null}"_s.arg(sid);
    QTest::newRow("serial device of vendor Datecs gets no x")
        << DeviceRecord{{u"serial_id"_s, sid}, {u"device_type"_s, u"serial"_s}, {u"vendor"_s, u"Datecs"_s},
                        {u"datecs_x"_s, true}, {u"port"_s, u"/dev/ttyUSB0"_s}}
        << u"{\"domain\":\"{domain}\",\"type\":\"serial\",\"serial\":\"%1\",\"vendor\":\"datecs\",\"name\":null,"
           "\"ports\":\"/dev/ttyUSB0\"}"_s.arg(sid);
    QTest::newRow("classic Datecs")
        << DeviceRecord{{u"serial_id"_s, sid}, {u"device_type"_s, u"serial"_s}, {u"vendor"_s, u"datecs"_s},
                        {u"datecs_x"_s, false}, {u"printer_name"_s, u"Bar"_s}}
        << u"{\"domain\":\"{domain}\",\"type\":\"serial\",\"serial\":\"%1\",\"vendor\":\"datecs\",\"name\":\"Bar\","
           "\"x\":false}"_s.arg(sid);
    QTest::newRow("shared folder")
        << DeviceRecord{{u"serial_id"_s, sid}, {u"device_type"_s, u"share"_s}, {u"vendor"_s, u"whatever"_s},
                        {u"raw_name"_s, u"Office"_s}, {u"raw_path"_s, u"//nas/out"_s}}
        << u"{\"domain\":\"{domain}\",\"type\":\"share\",\"serial\":\"%1\",\"vendor\":\"share\",\"name\":\"Office\","
           "\"path\":\"//nas/out\"}"_s.arg(sid);
}

void TestSocketFrames::registerPayload()
{
    QFETCH(DeviceRecord, record);
    QFETCH(QString, data);
    auto link = connectedLink();
    QVERIFY(QCoro::waitFor(link->registerDeviceAsync(record)));
    const QList<ServiceEmulator::Frame> frames = service->framesOf(u"register"_s);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().text, u"{\"id\":\"C2\",\"event\":\"register\",\"data\":%1}"_s.arg(
                                      QString(data).replace(u"{domain}"_s, service->domain())));
}

void TestSocketFrames::registerResults_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("accepted") << ServiceEmulator::accept() << true << QStringList{u"[Socket] Register dev-1: OK"_s};
    QTest::newRow("refused") << ServiceEmulator::refuse(u"Unknown device"_s) << false
                             << QStringList{u"[Socket] Register dev-1: FAIL error=Unknown device"_s};
    Reply duplicated = ServiceEmulator::accept();
    duplicated.copies = 2;
    QTest::newRow("duplicate acknowledgement")
        << duplicated << true
        << QStringList{u"[Socket] Register dev-1: OK"_s, u"[Socket] ACK C2 has no pending request (late or duplicate)"_s};
    Reply late = ServiceEmulator::accept();
    late.delayMs = 600;
    QTest::newRow("answer after the time-out")
        << late << false << QStringList{u"[Socket] Register timeout"_s, u"[Socket] Register dev-1: OK"_s};
}

void TestSocketFrames::registerResults()
{
    QFETCH(Reply, reply);
    QFETCH(bool, result);
    QFETCH(QStringList, logged);
    auto link = linkAnswering(u"register"_s, reply);
    ConsoleCapture console;
    const DeviceRecord record{{u"serial_id"_s, u"dev-1"_s}, {u"device_type"_s, u"local"_s}};
    QCOMPARE(QCoro::waitFor(link->registerDeviceAsync(record)), result);
    QM_TRY(console.lines.size() >= logged.size() + 1 && console.contains(logged.last()));
    QStringList seen;
    for (const QString &line : std::as_const(console.lines))
        if (!line.startsWith(u"[Socket] RAW"_s))
            seen.append(line);
    QCOMPARE(seen, logged);
}

void TestSocketFrames::unregisterFrameAndResult()
{
    auto link = connectedLink();
    ConsoleCapture console;
    QVERIFY(QCoro::waitFor(link->unregisterDeviceAsync(u"dev-1"_s)));
    QCOMPARE(service->framesOf(u"unregister"_s).first().text,
             u"{\"id\":\"C2\",\"event\":\"unregister\",\"data\":{\"domain\":\"%1\",\"serial\":\"dev-1\"}}"_s.arg(
                 service->domain()));
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(u"not registered"_s); };
    QVERIFY(!QCoro::waitFor(link->unregisterDeviceAsync(u"dev-2"_s)));
    QVERIFY(console.lines.contains(u"[Socket] Unregister dev-1: OK"_s));
    QVERIFY(console.lines.contains(u"[Socket] Unregister dev-2: FAIL error=not registered"_s));
}

void TestSocketFrames::requestOutcomes_data()
{
    // Register, unregister and names share one way of waiting for an acknowledgement: each
    // outcome must come out the same for all three, with the request's own log lines.
    QTest::addColumn<QString>("event");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("result"); // names: a list came back
    QTest::addColumn<QStringList>("logged");

    Reply cut = ServiceEmulator::silence();
    cut.then = Reply::Then::Drop;
    Reply late = ServiceEmulator::accept(QJsonObject{{u"devices"_s, QJsonArray{}}});
    late.delayMs = 600;
    QTest::newRow("unregister unanswered") << u"unregister"_s << ServiceEmulator::silence() << false
                                           << QStringList{u"[Socket] Unregister timeout"_s};
    QTest::newRow("unregister answered late")
        << u"unregister"_s << late << false
        << QStringList{u"[Socket] Unregister timeout"_s, u"[Socket] Unregister dev-1: OK"_s};
    QTest::newRow("unregister, connection lost") << u"unregister"_s << cut << false
                                                 << QStringList{u"[Socket] Unregister dev-1: FAIL error=disconnected"_s};
    QTest::newRow("register, connection lost") << u"register"_s << cut << false
                                               << QStringList{u"[Socket] Register dev-1: FAIL error=disconnected"_s};
    QTest::newRow("names answered") << u"names"_s << ServiceEmulator::accept(QJsonObject{{u"devices"_s, QJsonArray{}}})
                                    << true << QStringList();
    QTest::newRow("names unanswered") << u"names"_s << ServiceEmulator::silence() << false << QStringList();
    QTest::newRow("names answered late") << u"names"_s << late << false << QStringList();
    QTest::newRow("names, connection lost") << u"names"_s << cut << false << QStringList();
}

void TestSocketFrames::requestOutcomes()
{
    QFETCH(QString, event);
    QFETCH(Reply, reply);
    QFETCH(bool, result);
    QFETCH(QStringList, logged);
    auto link = linkAnswering(event, reply);
    ConsoleCapture console;
    bool outcome = false;
    if (event == u"register"_s)
        outcome = QCoro::waitFor(link->registerDeviceAsync({{u"serial_id"_s, u"dev-1"_s}, {u"device_type"_s, u"local"_s}}));
    else if (event == u"unregister"_s)
        outcome = QCoro::waitFor(link->unregisterDeviceAsync(u"dev-1"_s));
    else
        outcome = QCoro::waitFor(link->fetchDeviceNamesAsync()).has_value();
    QCOMPARE(outcome, result);
    QCOMPARE(service->framesOf(event).size(), 1);
    if (!logged.isEmpty())
        QM_TRY(console.contains(logged.last()));
    QStringList seen;
    for (const QString &line : std::as_const(console.lines))
        if (line.startsWith(u"[Socket] Register"_s) || line.startsWith(u"[Socket] Unregister"_s))
            seen.append(line);
    QCOMPARE(seen, logged);
}

void TestSocketFrames::ediOutcomes_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error"); // empty: none
    QTest::addColumn<QVariantMap>("data");

    QTest::newRow("taken") << ServiceEmulator::accept(QJsonObject{{u"stored"_s, true}}) << true << true << QString()
                           << QVariantMap{{u"stored"_s, true}};
    QTest::newRow("refused") << ServiceEmulator::refuse(u"Duplicate invoice"_s) << true << false
                             << u"Duplicate invoice"_s << QVariantMap();
    Reply arrayData = ServiceEmulator::refuse(u"disconnected"_s);
    arrayData.data = QJsonArray{1, 2};
    QTest::newRow("array data counts as no data") << arrayData << false << false << u"disconnected"_s << QVariantMap();
    QTest::newRow("service's own disconnected text with data")
        << ServiceEmulator::refuse(u"disconnected"_s) << true << false << u"disconnected"_s << QVariantMap();
    QTest::newRow("unanswered") << ServiceEmulator::silence() << false << false << u"timeout"_s << QVariantMap();
    Reply cut = ServiceEmulator::silence();
    cut.then = Reply::Then::Drop;
    QTest::newRow("connection lost") << cut << false << false << u"disconnected"_s << QVariantMap();
}

void TestSocketFrames::ediOutcomes()
{
    QFETCH(Reply, reply);
    QFETCH(bool, answered);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QVariantMap, data);
    auto link = linkAnswering(u"edi"_s, reply);
    const DeviceRecord record{{u"serial_id"_s, u"edi-1"_s}, {u"device_type"_s, u"edi"_s}, {u"raw_name"_s, u"Orders"_s}};
    const EdiSendOutcome outcome = QCoro::waitFor(link->sendEdiAsync(record, u"order.xml"_s, QByteArray("<a/>")));
    QCOMPARE(outcome.answered, answered);
    QCOMPARE(outcome.ok, ok);
    QCOMPARE(outcome.error.value_or(QString()), error);
    QCOMPARE(outcome.error.has_value(), !error.isEmpty());
    QCOMPARE(outcome.data, data);
}

void TestSocketFrames::ediEmptyFile()
{
    auto link = connectedLink();
    const DeviceRecord record{{u"serial_id"_s, u"edi-1"_s}, {u"device_type"_s, u"edi"_s}, {u"raw_name"_s, u"Orders"_s}};
    const EdiSendOutcome outcome = QCoro::waitFor(link->sendEdiAsync(record, u"empty.xml"_s, QByteArray()));
    QVERIFY(outcome.ok);
    QCOMPARE(service->framesOf(u"edi"_s).first().text,
             u"{\"id\":\"C2\",\"event\":\"edi\",\"data\":{\"serial\":\"edi-1\",\"name\":\"Orders\","
             "\"file_name\":\"empty.xml\",\"size\":0,\"data\":\"\"}}"_s);
    QVERIFY(QCoro::waitFor(link->sendEdiAsync(record, u"two.xml"_s, QByteArray("ab"))).ok);
    const QJsonObject two = service->framesOf(u"edi"_s).last().data();
    QCOMPARE(two.value(u"size"_s).toInt(), 2);
    QCOMPARE(two.value(u"data"_s).toString(), u"YWI="_s);

    // Large files are encoded in pieces; the pieces must join into one base64 text.
    QByteArray large(3 * 16 * 1024 * 2 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 7919) >> 3);
    QVERIFY(QCoro::waitFor(link->sendEdiAsync(record, u"large.xml"_s, large)).ok);
    const QJsonObject sent = service->framesOf(u"edi"_s).last().data();
    QCOMPARE(sent.value(u"size"_s).toInteger(), large.size());
    QCOMPARE(sent.value(u"data"_s).toString().toLatin1(), large.toBase64());
}

void TestSocketFrames::ediNotConnected()
{
    SocketService link(service->domain(), u"anna"_s, u"pw"_s, fastTimings());
    const EdiSendOutcome outcome = QCoro::waitFor(link.sendEdiAsync({{u"serial_id"_s, u"edi-1"_s}}, u"a.xml"_s, "x"));
    QVERIFY(!outcome.answered);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, std::optional<QString>(u"not connected"_s));
    QVERIFY(service->frames().isEmpty());
}

void TestSocketFrames::fetchDeviceNames()
{
    SocketService offline(service->domain(), u"anna"_s, u"pw"_s, fastTimings());
    QVERIFY(!QCoro::waitFor(offline.fetchDeviceNamesAsync()));

    auto link = connectedLink();
    const QJsonObject till{{u"serial"_s, u"a"_s}, {u"name"_s, u"Till"_s}, {u"active"_s, true}};
    const QJsonObject bar{{u"serial"_s, u"b"_s}, {u"name"_s, u"Bar"_s}, {u"active"_s, false}};
    service->onRequest = [&](const ServiceEmulator::Frame &frame) {
        if (frame.event() == u"names"_s)
            return ServiceEmulator::accept(QJsonObject{{u"devices"_s, QJsonArray{till, 7, u"x"_s, bar}}});
        return ServiceEmulator::accept();
    };
    const auto entries = QCoro::waitFor(link->fetchDeviceNamesAsync());
    QVERIFY(entries);
    QCOMPARE(entries->size(), 2);
    QCOMPARE(entries->at(0), till.toVariantMap());
    QCOMPARE(entries->at(1), bar.toVariantMap());
    QCOMPARE(service->framesOf(u"names"_s).first().text, u"{\"id\":\"C2\",\"event\":\"names\",\"data\":{}}"_s);

    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::accept(QJsonObject{{u"devices"_s, 3}}); };
    QVERIFY(!QCoro::waitFor(link->fetchDeviceNamesAsync()));
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(u"no"_s); };
    QVERIFY(!QCoro::waitFor(link->fetchDeviceNamesAsync()));
}

void TestSocketFrames::vendorFor_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("vendor");
    QTest::addColumn<QVariant>("expected"); // null: nothing
    QTest::newRow("pos") << u"pos"_s << QVariant(u"DSK"_s) << QVariant(u"pay_terminal"_s);
    QTest::newRow("parallel") << u"parallel"_s << QVariant(u"x"_s) << QVariant(u"direct"_s);
    QTest::newRow("local") << u"local"_s << QVariant() << QVariant(u"local"_s);
    QTest::newRow("share") << u"share"_s << QVariant() << QVariant(u"share"_s);
    QTest::newRow("path") << u"path"_s << QVariant() << QVariant(u"path"_s);
    QTest::newRow("edi") << u"edi"_s << QVariant() << QVariant(u"edi"_s);
    QTest::newRow("serial Tremol") << u"serial"_s << QVariant(u"Tremol"_s) << QVariant(u"tremol"_s);
    QTest::newRow("serial without vendor") << u"serial"_s << QVariant() << QVariant();
    QTest::newRow("bluetooth Daisy") << u"bluetooth"_s << QVariant(u"Daisy"_s) << QVariant(u"daisy"_s);
}

void TestSocketFrames::vendorFor()
{
    QFETCH(QString, type);
    QFETCH(QVariant, vendor);
    QFETCH(QVariant, expected);
    DeviceRecord record{{u"device_type"_s, type}};
    if (vendor.isValid())
        record.insert(u"vendor"_s, vendor);
    const std::optional<QString> result = RequestPayloads::vendorFor(record);
    QCOMPARE(result.has_value(), expected.isValid());
    if (result)
        QCOMPARE(*result, expected.toString());
}

void TestSocketFrames::idsContinueAfterReconnect()
{
    SocketService::Timings timings = fastTimings();
    timings.backoffUnit = 1ms;
    auto link = connectedLink(timings);
    QVERIFY(QCoro::waitFor(link->unregisterDeviceAsync(u"a"_s)));
    service->dropConnections();
    QM_TRY(link->isConnected() && link->connectionNumber() == 2);
    QVERIFY(QCoro::waitFor(link->unregisterDeviceAsync(u"b"_s)));

    QStringList ids;
    for (const ServiceEmulator::Frame &frame : service->frames())
        ids.append(u"%1:%2@%3"_s.arg(frame.event(), frame.id()).arg(frame.connection));
    QCOMPARE(ids, (QStringList{u"login:C1@1"_s, u"unregister:C2@1"_s, u"login:C3@2"_s, u"unregister:C4@2"_s}));
}

void TestSocketFrames::pendingRequestsFlushedInOrderOnDisconnect()
{
    auto link = connectedLink();
    // Past C9, so that the waiting requests' ids do not sort as texts in the order they were sent.
    for (int i = 0; i < 7; ++i)
        QVERIFY(QCoro::waitFor(link->unregisterDeviceAsync(u"warm-up"_s)));
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::silence(); };
    ConsoleCapture console;
    auto first = link->unregisterDeviceAsync(u"z-first"_s);
    auto second = link->registerDeviceAsync({{u"serial_id"_s, u"a-second"_s}, {u"device_type"_s, u"path"_s}});
    auto third = link->unregisterDeviceAsync(u"m-third"_s);
    QM_TRY(service->frames().size() == 11);
    service->setAcceptingConnections(false);
    service->dropConnections();
    QCOMPARE(QCoro::waitFor(first), false);
    QCOMPARE(QCoro::waitFor(second), false);
    QCOMPARE(QCoro::waitFor(third), false);
    QStringList failures;
    for (const QString &line : std::as_const(console.lines))
        if (line.contains(u"FAIL error=disconnected"_s))
            failures.append(line);
    QCOMPARE(failures, (QStringList{u"[Socket] Unregister z-first: FAIL error=disconnected"_s,
                                    u"[Socket] Register a-second: FAIL error=disconnected"_s,
                                    u"[Socket] Unregister m-third: FAIL error=disconnected"_s}));
}

QTEST_GUILESS_MAIN(TestSocketFrames)
#include "tst_socketframes.moc"
