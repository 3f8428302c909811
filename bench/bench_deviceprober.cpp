// How long a line scan takes with the prober's real waits (400 ms per attempt, 1000 ms for the
// Printec handshake): four serial lines on which nothing answers, and one line with a Tremol
// printer at 9600 baud, which is found only at the last speed. The lines are the emulated ones of
// the tests, so the figures are the plan's waits plus the prober's own overhead. Log lines are
// dropped by a silent message handler.
#include "AwaitTask.h"
#include "ProberTestKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Figure
{
    qint64 ms = 0;
    int attempts = 0;
    qsizetype results = 0;
};

Figure timeScan(const QStringList &lines)
{
    DeviceProber prober; // the bridge's timings
    int attempts = 0;
    QElapsedTimer clock;
    clock.start();
    const QList<ProbeResult> results =
        awaitTask(prober.scan(lines, {}, {}, [&attempts](const ProbeStep &) { ++attempts; }));
    return {clock.elapsed(), attempts, results.size()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(silent);
    using Kind = ShopLines::Kind;

    {
        ShopLines shop;
        QStringList lines;
        for (int i = 0; i < 4; ++i)
            lines.append(shop.put(QStringLiteral("/dev/ttyUSB%1").arg(i), Kind::silent, 9600).name);
        const Figure figure = timeScan(lines);
        std::printf("4 silent lines:          %6lld ms, %d attempts, %lld results (plan: 4 x (20 x 400 + 1000) = 36000 ms of waits)\n",
                    figure.ms, figure.attempts, qlonglong(figure.results));
    }
    {
        ShopLines shop;
        const QString line = shop.put(QStringLiteral("/dev/ttyUSB0"), Kind::tremol, 9600).name;
        const Figure figure = timeScan({line});
        std::printf("Tremol at 9600 baud:     %6lld ms, %d attempts, %lld results (plan: 20 x 400 + 1000 = 9000 ms of waits)\n",
                    figure.ms, figure.attempts, qlonglong(figure.results));
    }
    return 0;
}
