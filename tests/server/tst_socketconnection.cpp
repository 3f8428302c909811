#include "SocketTestKit.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>

using namespace SocketTestKit;
using namespace Qt::StringLiterals;
using Reply = ServiceEmulator::Reply;

Q_DECLARE_METATYPE(ServiceEmulator::Reply)
Q_DECLARE_METATYPE(ServiceEmulator::StallPoint)

namespace {
const QString password = u"s3cret-Pässwörd"_s;

// Delays of the "Reconnect in {n}ms (attempt {a})" lines, by attempt number.
QList<std::pair<qint64, int>> reconnectLines(const ConsoleCapture &console)
{
    static const QRegularExpression pattern(u"^\\[Socket\\] Reconnect in (\\d+)ms \\(attempt (\\d+)\\)$"_s);
    QList<std::pair<qint64, int>> result;
    for (const QString &line : console.lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            result.append({match.captured(1).toLongLong(), match.captured(2).toInt()});
    }
    return result;
}

// A peer on loopback that takes connections and never answers: with TLS it completes the
// handshake and then ignores the WebSocket upgrade request, without it says nothing at all.
class SilentPeer : public QTcpServer
{
public:
    explicit SilentPeer(std::optional<QSslConfiguration> tls) : tls(std::move(tls)) {}

    int connections = 0;
    int handshakes = 0;  // TLS handshakes completed
    QByteArray received; // what came after the handshake (or the raw bytes without TLS)

    // Stops listening and cuts every connection, so the port is free for the real service.
    void shut()
    {
        close();
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
        if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
            ssl->setSslConfiguration(*tls);
            connect(ssl, &QSslSocket::encrypted, this, [this] { ++handshakes; });
            ssl->startServerEncryption();
        }
    }

private:
    std::optional<QSslConfiguration> tls;
};

// When each "Reconnect in" line was printed, on one clock with the test's own readings.
class ReconnectLog
{
public:
    explicit ReconnectLog(const QElapsedTimer &clock) : clock(clock)
    {
        current = this;
        previous = qInstallMessageHandler(&ReconnectLog::handle);
    }
    ~ReconnectLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QList<qint64> printedAt;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current && message.startsWith(u"[Socket] Reconnect in "_s))
            current->printedAt.append(current->clock.elapsed());
        if (current && current->previous)
            current->previous(type, context, message);
    }
    static inline ReconnectLog *current = nullptr;
    const QElapsedTimer &clock;
    QtMessageHandler previous = nullptr;
};
} // namespace

// The link's life: login, refusals, reconnect, network changes, ping supervision, disposal.
class TestSocketConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void domainNormalisation_data();
    void domainNormalisation();
    void tryLoginResults_data();
    void tryLoginResults();
    void tryLoginUnreachable();
    void tryLoginGivesUpAfterTimeout();
    void untrustedCertificateRefused();
    void loginFrameAndPasswordNeverLogged();
    void backoffBounds_data();
    void backoffBounds();
    void refusedLoginRetryDelay_data();
    void refusedLoginRetryDelay();
    void refusedLoginFloorNeverEarly();
    void silentPeerOpeningTimesOut_data();
    void silentPeerOpeningTimesOut();
    void openingLimitHoldsWhereverTheServiceStalls_data();
    void openingLimitHoldsWhereverTheServiceStalls();
    void staleLoginAckAndConnectionEventsIgnored();
    void dropAndReloginWithinReportDelayNotReported();
    void lostLinkReportedAfterDelay();
    void offlineCancelsReconnectAndOnlineReconnectsAtOnce();
    void onlineWhileConnectedDoesNothing();
    void offlineKeepsRetryingWithoutConnecting();
    void unansweredPingClosesConnection();
    void answeredPingsKeepConnection();
    void disposeTwice();

private:
    std::unique_ptr<SocketService> makeLink(const SocketService::Timings &timings = fastTimings(),
                                            const QString &pass = password);
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
};

void TestSocketConnection::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestSocketConnection::init()
{
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    connectivity = std::make_unique<FakeConnectivity>();
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(connectivity.get());
}

void TestSocketConnection::cleanup()
{
    scopedConnectivity.reset();
    connectivity.reset();
    service.reset();
}

std::unique_ptr<SocketService> TestSocketConnection::makeLink(const SocketService::Timings &timings,
                                                              const QString &pass)
{
    return std::make_unique<SocketService>(service->domain(), u"anna"_s, pass, timings);
}

void TestSocketConnection::domainNormalisation_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("domain");
    QTest::newRow("https and trailing slash") << u"https://shop.example.com/"_s << u"shop.example.com"_s;
    QTest::newRow("http") << u"http://shop.example.com"_s << u"shop.example.com"_s;
    QTest::newRow("bare host") << u"shop.example.com"_s << u"shop.example.com"_s;
    QTest::newRow("upper-case scheme stays") << u"HTTPS://shop.example.com"_s << u"HTTPS://shop.example.com"_s;
    QTest::newRow("only the last of two slashes") << u"shop.example.com//"_s << u"shop.example.com/"_s;
    QTest::newRow("scheme only at the start") << u"x https://shop"_s << u"x https://shop"_s;
    QTest::newRow("blanks are not trimmed") << u" shop.example.com "_s << u" shop.example.com "_s;
    QTest::newRow("host with port") << u"https://127.0.0.1:8443/"_s << u"127.0.0.1:8443"_s;
}

void TestSocketConnection::domainNormalisation()
{
    QFETCH(QString, entered);
    QFETCH(QString, domain);
    QCOMPARE(ServiceConnection::normalizeDomain(entered), domain);
    QCOMPARE(SocketService(entered, u"u"_s, u"p"_s).domain(), domain);
}

void TestSocketConnection::tryLoginResults_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("expected"); // empty: accepted; ending in ": " means a prefix
    QTest::addColumn<bool>("disposed");

    QTest::newRow("accepted") << ServiceEmulator::accept() << QString() << false;
    QTest::newRow("wrong password") << ServiceEmulator::refuse(u"Wrong user or password"_s)
                                    << u"Invalid username or password."_s << true;
    QTest::newRow("wrong domain") << ServiceEmulator::refuse(u"Wrong or inactive domain"_s)
                                  << u"Unknown or inactive domain."_s << true;
    QTest::newRow("server failure") << ServiceEmulator::refuse(u"Login failed"_s)
                                    << u"Server error during login — try again later."_s << false;
    QTest::newRow("other text") << ServiceEmulator::refuse(u"Licence expired"_s) << u"Licence expired"_s << false;
    Reply closed = ServiceEmulator::silence();
    closed.then = Reply::Then::Close;
    QTest::newRow("closed before the answer") << closed << u"Connection closed by server."_s << false;
    Reply cut = ServiceEmulator::silence();
    cut.then = Reply::Then::Drop;
    QTest::newRow("connection error before the answer") << cut << u"Connection error: "_s << false;
}

void TestSocketConnection::tryLoginResults()
{
    QFETCH(Reply, reply);
    QFETCH(QString, expected);
    QFETCH(bool, disposed);
    service->onRequest = [reply](const ServiceEmulator::Frame &) { return reply; };

    auto link = makeLink();
    const std::optional<QString> result = QCoro::waitFor(link->tryLogin());
    if (expected.isEmpty()) {
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
    } else {
        QVERIFY(result);
        if (expected.endsWith(u": "_s))
            QVERIFY2(result->startsWith(expected) && result->size() > expected.size(), qPrintable(*result));
        else
            QCOMPARE(*result, expected);
    }
    QCOMPARE(link->isDisposed(), disposed);
    if (disposed)
        QVERIFY(!link->isReconnectScheduled());
    else if (!expected.isEmpty()) // a refusal that may heal: the object retries until its owner disposes it
        QM_TRY(service->connectionsAccepted() >= 2);
}

void TestSocketConnection::tryLoginUnreachable()
{
    const QString domain = service->domain();
    service->close();
    SocketService link(domain, u"anna"_s, password, fastTimings());
    const std::optional<QString> result = QCoro::waitFor(link.tryLogin());
    QVERIFY(result);
    QCOMPARE(*result, u"Cannot reach server: Connection refused"_s);
}

void TestSocketConnection::tryLoginGivesUpAfterTimeout()
{
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::silence(); };
    SocketService::Timings timings = fastTimings();
    timings.loginTimeout = 300ms;
    auto link = makeLink(timings);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> result = QCoro::waitFor(link->tryLogin());
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(result, std::optional<QString>(u"Connection timed out — check server address."_s));
    QVERIFY(link->isDisposed());
    QTRY_COMPARE(service->openConnections(), 0);
}

void TestSocketConnection::untrustedCertificateRefused()
{
    QTemporaryDir otherDir;
    const std::optional<TestCertificates> other = TestCertificates::create(otherDir.path());
    QVERIFY(other);
    ServiceEmulator impostor(other->serverConfiguration());
    QVERIFY(impostor.listen());

    ConsoleCapture console;
    SocketService link(impostor.domain(), u"anna"_s, password, fastTimings());
    const std::optional<QString> result = QCoro::waitFor(link.tryLogin());
    QVERIFY(result);
    QVERIFY2(result->startsWith(u"Cannot reach server: "_s), qPrintable(*result));
    QCOMPARE(impostor.connectionsAccepted(), 0);
    QVERIFY(impostor.frames().isEmpty());
    QVERIFY(console.contains(u"[Socket] Connect error: "_s));
}

void TestSocketConnection::loginFrameAndPasswordNeverLogged()
{
    ConsoleCapture console;
    auto link = makeLink();
    QVERIFY(!QCoro::waitFor(link->tryLogin()));
    link->dispose();
    // A refused login and a reconnect go through the same paths again.
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(u"Login failed"_s); };
    auto second = makeLink();
    QVERIFY(QCoro::waitFor(second->tryLogin()));
    QM_TRY(service->framesOf(u"login"_s).size() >= 3);
    second->dispose();

    const ServiceEmulator::Frame login = service->framesOf(u"login"_s).first();
    QCOMPARE(login.text, u"{\"id\":\"C1\",\"event\":\"login\",\"data\":{\"domain\":\"%1\",\"user\":\"anna\",\"pass\":\"%2\"}}"_s
                             .arg(service->domain(), password));
    QVERIFY(console.contains(u"[Socket] Login success"_s));
    QVERIFY(console.contains(u"[Socket] Login failed: Login failed"_s));
    for (const QString &line : std::as_const(console.lines))
        QVERIFY2(!line.contains(password) && !line.contains(u"\"login\""_s), qPrintable(line));
}

void TestSocketConnection::backoffBounds_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("highest");
    QTest::newRow("0") << 0 << 800LL << 1200LL;
    QTest::newRow("1") << 1 << 1600LL << 2400LL;
    QTest::newRow("2") << 2 << 3200LL << 4800LL;
    QTest::newRow("3") << 3 << 6400LL << 9600LL;
    QTest::newRow("4") << 4 << 12800LL << 19200LL;
    QTest::newRow("5") << 5 << 24000LL << 36000LL;
    QTest::newRow("6") << 6 << 24000LL << 36000LL;
    QTest::newRow("40") << 40 << 24000LL << 36000LL;
}

void TestSocketConnection::backoffBounds()
{
    QFETCH(int, attempt);
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);
    const double belowOne = std::nextafter(1.0, 0.0);
    QCOMPARE(ServiceConnection::backoffDelay(attempt, 0.0).count(), lowest);
    QCOMPARE(ServiceConnection::backoffDelay(attempt, belowOne).count(), highest);
    QCOMPARE(ServiceConnection::backoffDelay(attempt, 0.5).count(), (lowest + highest) / 2);
}

void TestSocketConnection::refusedLoginRetryDelay_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("highest");
    QTest::newRow("wrong password waits 30 s") << u"Wrong user or password"_s << 30000LL << 30000LL;
    QTest::newRow("wrong domain waits 30 s") << u"Wrong or inactive domain"_s << 30000LL << 30000LL;
    QTest::newRow("server failure follows the back-off") << u"Login failed"_s << 800LL << 1200LL;
}

void TestSocketConnection::refusedLoginRetryDelay()
{
    QFETCH(QString, error);
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);
    service->onRequest = [error](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(error); };
    SocketService::Timings timings = fastTimings();
    timings.backoffUnit = 1s;
    ConsoleCapture console;
    auto link = makeLink(timings);
    QCoro::waitFor(link->init());
    QM_TRY(!reconnectLines(console).isEmpty());
    const auto [delay, attempt] = reconnectLines(console).first();
    QCOMPARE(attempt, 1);
    QVERIFY2(delay >= lowest && delay <= highest, qPrintable(QString::number(delay)));
    QVERIFY(!link->isDisposed()); // the long-lived link never gives up
    link->dispose();
}

void TestSocketConnection::refusedLoginFloorNeverEarly()
{
    // Each refusal closes the connection and waits out the floor before the next TCP connect;
    // a timer allowed to fire a little early would show in one of three tries.
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(u"Wrong user or password"_s); };
    SocketService::Timings timings = fastTimings();
    timings.fatalLoginRetry = 1500ms;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> connectedAt;
    QObject scope; // ends the connection below with the locals it uses
    connect(service.get(), &ServiceEmulator::connectionAttempted, &scope, [&] { connectedAt.append(clock.elapsed()); });
    ReconnectLog reconnects(clock);
    auto link = makeLink(timings);
    QCoro::waitFor(link->init());
    QTRY_VERIFY_WITH_TIMEOUT(connectedAt.size() >= 4, 20000);
    link->dispose();
    QVERIFY(reconnects.printedAt.size() >= 3);
    for (int i = 0; i < 3; ++i) {
        const qint64 waited = connectedAt.at(i + 1) - reconnects.printedAt.at(i);
        QVERIFY2(waited >= 1500, qPrintable(u"retry %1 came after %2 ms"_s.arg(i + 1).arg(waited)));
    }
}

void TestSocketConnection::silentPeerOpeningTimesOut_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("silent before TLS") << false;
    QTest::newRow("TLS, upgrade never answered") << true;
}

void TestSocketConnection::silentPeerOpeningTimesOut()
{
    QFETCH(bool, tls);
    SilentPeer peer(tls ? std::optional(certificates()->serverConfiguration()) : std::nullopt);
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    const quint16 port = peer.serverPort();
    SocketService::Timings timings = fastTimings();
    timings.openTimeout = 400ms;
    ConsoleCapture console;
    SocketService link(u"127.0.0.1:%1"_s.arg(port), u"anna"_s, password, timings);
    Recorder recorder;
    recorder.attach(link);
    QSignalSpy logged(&recorder, &Recorder::loginSucceeded);

    QElapsedTimer clock;
    clock.start();
    link.init(); // completes once the first opening has been given up
    const QString timedOut = u"[Socket] Connect error: Opening timed out after 0.4 s"_s;
    QM_TRY(console.contains(timedOut));
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!reconnectLines(console).isEmpty()); // the normal lost-link path, with back-off
    if (tls)
        QVERIFY(peer.handshakes >= 1 && peer.received.startsWith("GET /fiscal"));
    else
        QCOMPARE(peer.handshakes, 0);
    QM_TRY(peer.connections >= 2); // and it keeps trying

    // The real service comes back on that port: the next attempt logs in.
    peer.shut();
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(port), qPrintable(service->errorString()));
    QM_TRY(logged.count() == 1);
    QVERIFY(link.isConnected());
    QCOMPARE(service->framesOf(u"login"_s).size(), 1);
    link.dispose();
}

void TestSocketConnection::openingLimitHoldsWhereverTheServiceStalls_data()
{
    QTest::addColumn<ServiceEmulator::StallPoint>("point");
    QTest::newRow("before TLS") << ServiceEmulator::StallPoint::BeforeTls;
    QTest::newRow("during TLS") << ServiceEmulator::StallPoint::DuringTls;
    QTest::newRow("during the upgrade") << ServiceEmulator::StallPoint::DuringUpgrade;
}

void TestSocketConnection::openingLimitHoldsWhereverTheServiceStalls()
{
    // Every opening stalls at the same point, many times over: each one is given up at its limit
    // and the next one follows. Then the stalls end close to the limit, so that the opening's
    // outcome and its limit come in every order; every opening still ends one way or the other.
    QFETCH(ServiceEmulator::StallPoint, point);
    constexpr int limitMs = 120;
    SocketService::Timings timings = fastTimings();
    timings.openTimeout = std::chrono::milliseconds(limitMs);
    timings.backoffUnit = 2ms; // reconnects follow at once: the openings are what is tested
    ConsoleCapture console;
    service->stallNewConnections(point);
    // Logins are refused (not fatally) so that an opening that gets through leads to the next one.
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::refuse(u"Login failed"_s); };
    QSignalSpy attempts(service.get(), &ServiceEmulator::connectionAttempted);
    const std::unique_ptr<SocketService> link = makeLink(timings);
    link->init();

    const auto timedOut = [&console] {
        return int(console.lines.filter(u"[Socket] Connect error: Opening timed out after 0.12 s"_s).size());
    };
    constexpr int stalledOpenings = 12;
    QTRY_VERIFY_WITH_TIMEOUT(timedOut() >= stalledOpenings, 30000);
    QCOMPARE(service->connectionsAccepted(), 0); // no opening got past its stall point
    QCOMPARE(service->framesOf(u"login"_s).size(), 0);
    QVERIFY(attempts.count() >= stalledOpenings);

    QRandomGenerator random(20251218);
    service->stallNewConnections(point, [&random] { return int(random.bounded(limitMs - 40, limitMs + 40)); });
    const int before = int(attempts.count());
    constexpr int racingOpenings = 30;
    QTRY_VERIFY_WITH_TIMEOUT(attempts.count() >= before + racingOpenings, 60000);
    // Each of them ended: given up at the limit, or opened and sent its login.
    const auto failed = [&console] { return int(console.lines.filter(u"[Socket] Connect error: "_s).size()); };
    QTRY_VERIFY_WITH_TIMEOUT(failed() + service->framesOf(u"login"_s).size() >= attempts.count() - 1, 10000);

    // The service comes right: the next opening logs in.
    service->stallNewConnections(ServiceEmulator::StallPoint::None);
    service->onRequest = {};
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000);
    QVERIFY(!link->isOpening());
    link->dispose();
}

void TestSocketConnection::staleLoginAckAndConnectionEventsIgnored()
{
    // The first connection's login stays unanswered; the network comes back meanwhile and a
    // second connection logs in. The first one's answer, arriving late, must change nothing.
    int logins = 0;
    service->onRequest = [&logins](const ServiceEmulator::Frame &frame) {
        if (frame.event() == u"login"_s && ++logins == 1)
            return ServiceEmulator::silence();
        return ServiceEmulator::accept();
    };
    ConsoleCapture console;
    auto link = makeLink();
    Recorder recorder;
    recorder.attach(*link);
    QSignalSpy logged(&recorder, &Recorder::loginSucceeded);
    QCoro::waitFor(link->init());
    QM_TRY(logins == 1);

    connectivity->goOffline();
    connectivity->goOnline();
    QM_TRY(link->isConnected());
    QCOMPARE(link->connectionNumber(), 2);
    QM_TRY(console.contains(u"[Socket] Ignoring event from stale socket #1"_s));

    const QString firstLoginId = service->framesOf(u"login"_s).first().id();
    QCOMPARE(firstLoginId, u"C1"_s);
    QVERIFY(service->sendAck(firstLoginId, u"Wrong user or password"_s));
    QM_TRY(console.contains(u"[Socket] Ignoring login ack from stale socket #1"_s));
    QVERIFY(link->isConnected());
    QVERIFY(!link->isDisposed());
    QCOMPARE(logged.count(), 1);
    QVERIFY(!console.contains(u"[Socket] Login failed"_s));
}

void TestSocketConnection::dropAndReloginWithinReportDelayNotReported()
{
    SocketService::Timings timings = fastTimings();
    timings.lostLinkReport = 3s; // far longer than a reconnect and login on loopback, even under load
    timings.backoffUnit = 1ms;
    auto link = makeLink(timings);
    Recorder recorder;
    recorder.attach(*link);
    QSignalSpy changed(&recorder, &Recorder::connectionChanged);
    QSignalSpy logged(&recorder, &Recorder::loginSucceeded);
    QCoro::waitFor(link->init());
    QM_TRY(logged.count() == 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toBool(), true);

    ConsoleCapture console;
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    service->dropConnections(); // the bridge sees both an error and the close
    QM_TRY(logged.count() == 2);
    QVERIFY2(sinceDrop.elapsed() < 3000, "the re-login took longer than the report delay");
    QVERIFY(!changed.wait(int(3300 - sinceDrop.elapsed()))); // past the report delay: nothing reported
    QCOMPARE(changed.count(), 1);
    QCOMPARE(reconnectLines(console).size(), 1); // one lost connection, one reconnect
    QCOMPARE(link->reconnectAttempts(), 0);      // reset by the login
}

void TestSocketConnection::lostLinkReportedAfterDelay()
{
    SocketService::Timings timings = fastTimings();
    timings.lostLinkReport = 300ms;
    auto link = makeLink(timings);
    Recorder recorder;
    recorder.attach(*link);
    QSignalSpy changed(&recorder, &Recorder::connectionChanged);
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());

    QElapsedTimer clock;
    clock.start();
    service->close();
    QVERIFY(changed.wait(5000) || changed.count() == 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().first().toBool(), false);
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!link->isConnected());
}

void TestSocketConnection::offlineCancelsReconnectAndOnlineReconnectsAtOnce()
{
    SocketService::Timings timings = fastTimings();
    timings.backoffUnit = 60s; // only an immediate reconnect can succeed within this test
    service->setAcceptingConnections(false);
    ConsoleCapture console;
    auto link = makeLink(timings);
    QCoro::waitFor(link->init());
    QM_TRY(link->isReconnectScheduled());
    QCOMPARE(link->reconnectAttempts(), 1);

    connectivity->goOffline();
    QVERIFY(console.contains(u"[Socket] Network: offline"_s));
    QVERIFY(!link->isReconnectScheduled());

    service->setAcceptingConnections(true);
    connectivity->goOnline();
    QVERIFY(console.contains(u"[Socket] Network: online"_s));
    QM_TRY(link->isConnected());
    QCOMPARE(link->reconnectAttempts(), 0);
}

void TestSocketConnection::onlineWhileConnectedDoesNothing()
{
    auto link = makeLink();
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());
    // Two "online" reports in a row (the second changes nothing), then offline and online again
    // while the connection itself stayed up.
    connectivity->set({Connectivity::Kind::WiFi});
    connectivity->goOffline();
    connectivity->goOnline();
    QVERIFY(link->isConnected());
    QCOMPARE(link->connectionNumber(), 1);
    QCOMPARE(service->connectionsAccepted(), 1);
    QVERIFY(!link->isReconnectScheduled());
}

void TestSocketConnection::offlineKeepsRetryingWithoutConnecting()
{
    auto link = makeLink();
    ConsoleCapture console;
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());
    connectivity->goOffline();
    service->dropConnections();
    // Every reconnect finds no network and schedules the next one; none reaches the service.
    QM_TRY(reconnectLines(console).size() >= 3);
    QVERIFY(console.contains(u"[Socket] No network — retrying later anyway"_s));
    QCOMPARE(service->connectionsAccepted(), 1);
    QCOMPARE(reconnectLines(console).at(2).second, 3);
    link->dispose();
}

void TestSocketConnection::unansweredPingClosesConnection()
{
    SocketService::Timings timings = fastTimings();
    timings.pingInterval = 150ms;
    ConsoleCapture console;
    auto link = makeLink(timings);
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());

    service->setStalled(true); // the link stays up but nothing comes back
    QM_TRY(console.contains(u"[Socket] No pong from socket #1 since the last ping — closing it"_s));
    service->setStalled(false);
    QM_TRY(link->isConnected() && link->connectionNumber() >= 2);
}

void TestSocketConnection::answeredPingsKeepConnection()
{
    SocketService::Timings timings = fastTimings();
    timings.pingInterval = 250ms;
    auto link = makeLink(timings);
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());
    QSignalSpy closed(service.get(), &ServiceEmulator::connectionClosed);
    QVERIFY(!closed.wait(1500)); // six ping intervals
    QVERIFY(link->isConnected());
    QCOMPARE(link->connectionNumber(), 1);
}

void TestSocketConnection::disposeTwice()
{
    auto link = makeLink();
    Recorder recorder;
    recorder.attach(*link);
    QSignalSpy changed(&recorder, &Recorder::connectionChanged);
    ConsoleCapture console;
    QCoro::waitFor(link->init());
    QM_TRY(link->isConnected());

    // A request still waiting when the link is disposed hears "disconnected" at once.
    service->onRequest = [](const ServiceEmulator::Frame &) { return ServiceEmulator::silence(); };
    DeviceRecord record{{u"serial_id"_s, u"dev-1"_s}, {u"device_type"_s, u"local"_s}};
    auto pending = link->registerDeviceAsync(record);
    QM_TRY(!service->framesOf(u"register"_s).isEmpty());

    link->dispose();
    link->dispose();
    QVERIFY(!link->isConnected());
    QCOMPARE(QCoro::waitFor(pending), false);
    QVERIFY(console.contains(u"[Socket] Register dev-1: FAIL error=disconnected"_s));
    QM_TRY(changed.count() == 2);
    QCOMPARE(changed.last().first().toBool(), false);

    link->dispose();
    QVERIFY(!link->isReconnectScheduled());
    QVERIFY(reconnectLines(console).isEmpty());
    QCOMPARE(QCoro::waitFor(link->registerDeviceAsync(record)), false); // not connected
    QCOMPARE(service->connectionsAccepted(), 1);
}

QTEST_GUILESS_MAIN(TestSocketConnection)
#include "tst_socketconnection.moc"
