#pragma once

#include "ConsoleCapture.h"
#include "ServiceEmulator.h"
#include "TestCertificates.h"
#include "TestTimings.h"
#include "platform/fake/FakePlatform.h"
#include "server/SocketService.h"

#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Shared set-up of the server link tests: one CA per test process, trusted through
// QUILLMARSH_CA_FILE, a fresh service emulator per test, and short timings.
namespace SocketTestKit {

using namespace std::chrono_literals;

// Certificates made once per process; nothing when openssl failed (the reason in `error`).
inline const TestCertificates *certificates(QString *error = nullptr)
{
    static QTemporaryDir dir;
    static QString failure;
    static const std::optional<TestCertificates> made = TestCertificates::create(dir.path(), &failure);
    if (!made && error)
        *error = failure;
    return made ? &*made : nullptr;
}

// Timings that keep every wait of a test well under a second.
inline SocketService::Timings fastTimings() { return testSocketTimings(); }

// Turns the service's callback slots into signals a QSignalSpy can watch.
class Recorder : public QObject
{
    Q_OBJECT
public:
    void attach(SocketService &service)
    {
        service.onConnectionChanged = [this](bool connected) { Q_EMIT connectionChanged(connected); };
        service.onLoginSuccess = [this] { Q_EMIT loginSucceeded(); };
    }

Q_SIGNALS:
    void connectionChanged(bool connected);
    void loginSucceeded();
};

} // namespace SocketTestKit

// QTRY_VERIFY with a time limit that suits loopback TLS under the sanitizers.
#define QM_TRY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 10000)
