#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

// Kills a process that forwards EDI files (edi_crash_child) at random moments while it works
// through a batch, and checks after every kill that no file was lost or torn: each one is whole in
// the EDI folder or in the Bak folder.
class TestEdiCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedDuringBatches_data();
    void killedDuringBatches();

private:
    struct Tree
    {
        QString edi;
        QString bak;
        QHash<QString, QByteArray> expected; // relative path -> content, every file ever written
    };

    void refill(Tree &tree, int round);
    // Starts the child and waits for its batch to begin; the child runs on.
    void startChild(QProcess &child, const Tree &tree);
    // The invariant. `acrossVolumes`: the copy and the deletion of the source are two steps there,
    // so a kill between them may leave an identical file in both folders.
    void checkEveryFileWholeOnce(const Tree &tree, bool acrossVolumes, int *inBoth);
};

namespace {
constexpr int filesPerBatch = 120;
constexpr int rounds = 12;

QByteArray contentFor(const QString &relative, int size)
{
    QByteArray unit = "<doc name=\"" + relative.toUtf8() + "\">";
    QByteArray content;
    content.reserve(size);
    while (content.size() < size)
        content.append(unit);
    content.truncate(size);
    return content;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

bool readLine(QProcess &child, const QByteArray &wanted, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        while (child.canReadLine())
            if (child.readLine().trimmed() == wanted)
                return true;
        if (child.state() != QProcess::Running)
            return false;
        child.waitForReadyRead(100);
    }
    return false;
}
} // namespace

void TestEdiCrash::refill(Tree &tree, int round)
{
    // A third each in the root, one level down and two levels down, so archiving also creates
    // folders; sizes from 1 KiB to 32 KiB.
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < filesPerBatch; ++i) {
        const QString folder = i % 3 == 0 ? QString() : i % 3 == 1 ? u"in/"_s : u"in/%1/"_s.arg(round);
        const QString relative = folder + u"r%1-f%2.xml"_s.arg(round).arg(i);
        const QByteArray content = contentFor(relative, 1024 + int(random->bounded(31 * 1024)));
        QDir().mkpath(QFileInfo(tree.edi + u'/' + relative).path());
        QFile file(tree.edi + u'/' + relative);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        tree.expected.insert(relative, content);
    }
}

void TestEdiCrash::startChild(QProcess &child, const Tree &tree)
{
    const QString program = QCoreApplication::applicationDirPath() + u"/edi_crash_child"_s;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {tree.edi, tree.bak, u"20"_s});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QVERIFY2(readLine(child, "batch", 20000), "the child never started a batch");
}

void TestEdiCrash::checkEveryFileWholeOnce(const Tree &tree, bool acrossVolumes, int *inBoth)
{
    for (auto it = tree.expected.cbegin(); it != tree.expected.cend(); ++it) {
        const QString inEdi = tree.edi + u'/' + it.key();
        const QString inBak = tree.bak + u'/' + it.key();
        const bool ediHas = QFileInfo::exists(inEdi);
        const bool bakHas = QFileInfo::exists(inBak);
        QVERIFY2(ediHas || bakHas, qPrintable(it.key() + u" is lost"_s));
        if (ediHas)
            QVERIFY2(contentOf(inEdi) == it.value(), qPrintable(it.key() + u" is torn in the EDI folder"_s));
        if (bakHas)
            QVERIFY2(contentOf(inBak) == it.value(), qPrintable(it.key() + u" is torn in the Bak folder"_s));
        if (ediHas && bakHas) {
            QVERIFY2(acrossVolumes, qPrintable(it.key() + u" is in both folders"_s));
            ++*inBoth;
        }
    }
    for (const QString &relative : filesUnder(tree.edi))
        QVERIFY2(tree.expected.contains(relative), qPrintable(u"stray file in the EDI folder: "_s + relative));
    for (const QString &relative : filesUnder(tree.bak)) {
        if (tree.expected.contains(relative))
            continue;
        // A file left in both folders is delivered again by the next start and archived beside
        // its first copy under a stamped name.
        static const QRegularExpression stamped(u"^(.*)\\.\\d{8}-\\d{6}(?:-\\d+)?(\\.xml)$"_s);
        const QRegularExpressionMatch again = stamped.match(relative);
        if (acrossVolumes && again.hasMatch()) {
            const QString original = again.captured(1) + again.captured(2);
            QVERIFY2(contentOf(tree.bak + u'/' + relative) == tree.expected.value(original),
                     qPrintable(u"second copy differs from its file: "_s + relative));
            continue;
        }
        // A copy cut short across volumes stays hidden under ".{name}.qm-copy.partial" until the
        // next start removes it; its source must still be whole in the EDI folder.
        const QString name = QFileInfo(relative).fileName();
        const QString partialSuffix = u".qm-copy.partial"_s;
        QVERIFY2(acrossVolumes && name.startsWith(u'.') && name.endsWith(partialSuffix),
                 qPrintable(u"stray file in the Bak folder: "_s + relative));
        const QString folder = QFileInfo(relative).path();
        const QString source =
            (folder == u"."_s ? QString() : folder + u'/') + name.mid(1).chopped(partialSuffix.size());
        QVERIFY2(tree.expected.contains(source) && QFileInfo::exists(tree.edi + u'/' + source),
                 qPrintable(u"partial copy without its source: "_s + relative));
    }
}

void TestEdiCrash::killedDuringBatches_data()
{
    QTest::addColumn<bool>("acrossVolumes");
    QTest::newRow("rename within one volume") << false;
    QTest::newRow("copy to another volume") << true;
}

void TestEdiCrash::killedDuringBatches()
{
    QFETCH(bool, acrossVolumes);
    QTemporaryDir tmp;
    std::unique_ptr<QTemporaryDir> otherVolume;
    Tree tree{tmp.path() + u"/EDI"_s, tmp.path() + u"/Bak"_s, {}};
    if (acrossVolumes) {
        struct stat here, there;
        if (::stat(QFile::encodeName(tmp.path()).constData(), &here) != 0 || ::stat("/dev/shm", &there) != 0
            || here.st_dev == there.st_dev)
            QSKIP("no second file system to archive into");
        otherVolume = std::make_unique<QTemporaryDir>(u"/dev/shm/edi-crash-XXXXXX"_s);
        QVERIFY(otherVolume->isValid());
        tree.bak = otherVolume->path() + u"/Bak"_s;
    }
    QDir().mkpath(tree.edi);

    // One undisturbed batch tells how long a batch takes here.
    refill(tree, 0);
    qint64 batchMicros = 0;
    {
        QProcess child;
        startChild(child, tree);
        QElapsedTimer batch;
        batch.start();
        QVERIFY(readLine(child, "done", 60000));
        batchMicros = batch.nsecsElapsed() / 1000;
        child.kill();
        child.waitForFinished();
    }
    int inBoth = 0;
    checkEveryFileWholeOnce(tree, acrossVolumes, &inBoth);
    QVERIFY(filesUnder(tree.edi).isEmpty());

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("batch of %d files: %lld ms; kill moments drawn with seed %u", filesPerBatch, batchMicros / 1000, seed);
    int midBatch = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (filesUnder(tree.edi).size() < filesPerBatch / 4)
            refill(tree, round);
        const qsizetype archivedBefore = filesUnder(tree.bak).size();
        QProcess child;
        startChild(child, tree);
        // Inside the first part of a batch as long as the measured one: a batch that runs faster or
        // slower than the measured one (the machine's load changes) is still caught in the middle.
        QThread::usleep(quint64(batchMicros) / 10 + random.bounded(quint64(batchMicros) / 2 + 1));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        checkEveryFileWholeOnce(tree, acrossVolumes, &inBoth);
        if (QTest::currentTestFailed())
            return;
        if (filesUnder(tree.bak).size() > archivedBefore && !filesUnder(tree.edi).isEmpty())
            ++midBatch;
    }
    qInfo("%d of %d kills landed while files were being moved; %d times a file was in both folders", midBatch,
          rounds, inBoth);
    QVERIFY2(midBatch >= rounds / 2, "too few kills landed inside a batch to mean anything");

    // Left to run, the next start forwards whatever is left.
    if (!filesUnder(tree.edi).isEmpty()) {
        QProcess child;
        startChild(child, tree);
        QVERIFY(readLine(child, "done", 60000));
        child.kill();
        child.waitForFinished();
        QVERIFY(filesUnder(tree.edi).isEmpty());
    }
    QStringList archived = filesUnder(tree.bak);
    QStringList expected = tree.expected.keys();
    archived.sort();
    expected.sort();
    if (!acrossVolumes)
        QCOMPARE(archived, expected);
    for (const QString &relative : expected)
        QCOMPARE(contentOf(tree.bak + u'/' + relative), tree.expected.value(relative));
}

QTEST_GUILESS_MAIN(TestEdiCrash)
#include "tst_edicrash.moc"
