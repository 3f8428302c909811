#include "edi/EdiBatchPipeline.h"
#include "platform/Seam.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = FileSystemOps;

namespace {
// The real file system, counting the reads, with moves that can be held until the test lets them go.
class GatedFileSystem : public fs::FileSystem
{
public:
    fs::ReadOutcome readRegularFile(const QString &path, qint64 limit, QByteArray *bytes, fs::FileStatus *status,
                                    QString *error) const override
    {
        const fs::ReadOutcome outcome = FileSystem::readRegularFile(path, limit, bytes, status, error);
        QMutexLocker lock(&mutex);
        ++readCount;
        return outcome;
    }
    fs::RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error) const override
    {
        {
            QMutexLocker lock(&mutex);
            while (holding)
                released.wait(&mutex);
        }
        return FileSystem::renameNoReplace(from, to, error);
    }

    int reads() const
    {
        QMutexLocker lock(&mutex);
        return readCount;
    }
    void holdMoves()
    {
        QMutexLocker lock(&mutex);
        holding = true;
    }
    void releaseMoves()
    {
        QMutexLocker lock(&mutex);
        holding = false;
        released.wakeAll();
    }

private:
    mutable QMutex mutex;
    mutable QWaitCondition released;
    mutable int readCount = 0;
    bool holding = false;
};

// Files f00.xml … in an EDI folder, as a walk would hand them to the pipeline.
struct Folder
{
    QTemporaryDir tmp;
    QString edi = tmp.path() + u"/EDI"_s;
    QString bak = tmp.path() + u"/Bak"_s;
    QList<EdiBatchPipeline::File> files;

    // Each file holds `<f>i</f>`, padded with blanks to `size` bytes when that is more.
    explicit Folder(int count, qint64 size = 0)
    {
        QDir().mkpath(edi);
        QDir().mkpath(bak);
        for (int i = 0; i < count; ++i) {
            const QString name = u"f%1.xml"_s.arg(i, 2, 10, QLatin1Char('0'));
            const QString path = edi + u'/' + name;
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(content(i, size)) <= 0)
                qFatal("cannot write %s", qPrintable(path));
            file.close();
            files.append({path, name, file.size(), *fs::fileStatus(path), edi, bak, 32 * 1024 * 1024});
        }
    }
    static QByteArray content(int i, qint64 size = 0)
    {
        QByteArray bytes = "<f>" + QByteArray::number(i) + "</f>";
        if (bytes.size() < size)
            bytes.append(QByteArray(size - bytes.size(), ' '));
        return bytes;
    }
};
} // namespace

class TestEdiBatchPipeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsRunInFileOrder();
    void readAheadFollowsTheService_data();
    void readAheadFollowsTheService();
};

void TestEdiBatchPipeline::endsRunInFileOrder()
{
    Folder folder(3);
    GatedFileSystem fileSystem;
    EdiBatchPipeline pipeline(&fileSystem, std::make_shared<EdiArchiver::SafeTargets>(), folder.files, true);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QCoro::waitFor(pipeline.read(i)).bytes, Folder::content(i));

    QStringList ended;
    fileSystem.holdMoves();
    const auto letGo = qScopeGuard([&] { // also when a check fails: nothing may outlive the double
        fileSystem.releaseMoves();
        QCoro::waitFor(pipeline.settle());
    });
    const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9));
    pipeline.archive(0, at, [&](const EdiBatchPipeline::Archived &archived) {
        ended.append(u"f00 "_s + archived.outcome.target);
    });
    pipeline.end([&] { ended.append(u"f01 failed"_s); });
    pipeline.archive(2, at, [&](const EdiBatchPipeline::Archived &archived) {
        ended.append(u"f02 "_s + archived.outcome.target);
    });
    QCOMPARE(pipeline.unsettled(), 2);
    QTest::qWait(50);
    QVERIFY2(ended.isEmpty(), qPrintable(ended.join(u", "_s))); // the failed file waits for the move before it

    fileSystem.releaseMoves();
    QCoro::waitFor(pipeline.settle());
    QCOMPARE(ended, (QStringList{u"f00 "_s + folder.bak + u"/f00.xml"_s, u"f01 failed"_s,
                                 u"f02 "_s + folder.bak + u"/f02.xml"_s}));
    QCOMPARE(pipeline.unsettled(), 0);
    QVERIFY(QFile::exists(folder.edi + u"/f01.xml"_s));
}

void TestEdiBatchPipeline::readAheadFollowsTheService_data()
{
    QTest::addColumn<int>("sendMs");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("size");
    // Files read beyond the one being sent: never more than the first figure, at some point the second.
    QTest::addColumn<int>("atMost");
    QTest::addColumn<int>("reached");
    QTest::newRow("service answers at once") << 0 << false << 20 << qint64(0) << 19 << 16;
    QTest::newRow("service takes 50 ms a file") << 50 << false << 20 << qint64(0) << 1 << 1;
    QTest::newRow("paced") << 0 << true << 20 << qint64(0) << 0 << 0;
    // Two would pass the byte budget.
    QTest::newRow("3 MiB files, service answers at once") << 0 << false << 5 << qint64(3 << 20) << 1 << 1;
}

void TestEdiBatchPipeline::readAheadFollowsTheService()
{
    QFETCH(int, sendMs);
    QFETCH(bool, paced);
    QFETCH(int, count);
    QFETCH(qint64, size);
    QFETCH(int, atMost);
    QFETCH(int, reached);
    Folder folder(count, size);
    GatedFileSystem fileSystem;
    EdiBatchPipeline pipeline(&fileSystem, std::make_shared<EdiArchiver::SafeTargets>(), folder.files, !paced);
    int mostAhead = 0;
    for (int i = 0; i < count; ++i) {
        QCOMPARE(QCoro::waitFor(pipeline.read(i)).bytes, Folder::content(i, size));
        // The service's time for this file (told, not waited for) sizes what is read meanwhile.
        pipeline.sent(sendMs > 0 ? std::chrono::nanoseconds(std::chrono::milliseconds(sendMs)) : 10us);
        QTest::qWait(20); // the reads it started land
        const int ahead = fileSystem.reads() - (i + 1);
        QVERIFY2(ahead <= atMost, qPrintable(u"%1 files read ahead of f%2"_s.arg(ahead).arg(i)));
        mostAhead = std::max(mostAhead, ahead);
    }
    QVERIFY2(mostAhead >= reached, qPrintable(u"at most %1 files were read ahead"_s.arg(mostAhead)));
    QCOMPARE(fileSystem.reads(), count);
}

QTEST_GUILESS_MAIN(TestEdiBatchPipeline)
#include "tst_edibatchpipeline.moc"
