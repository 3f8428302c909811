#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "UpdateTestServer.h"
#include "update/IcoFile.h"
#include "update/UpdateBadge.h"
#include "update/UpdateNotices.h"
#include "update/WindowsInnoInstaller.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSystemTrayIcon>
#include <QtEndian>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

quint32 le32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A square test picture with every channel varying, alpha included.
QImage pattern(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, (x * y) % 256, 40 + (x + y) % 200));
    return image;
}

QByteArray rgbaOf(const QImage &image)
{
    QByteArray rgba;
    for (int y = 0; y < image.height(); ++y)
        rgba.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(4) * image.width());
    return rgba;
}

// The tray side of the notices, recorded.
struct ShellDouble
{
    QList<QPair<QString, QString>> notified;
    int menus = 0;
    int quits = 0;
    QSystemTrayIcon tray{QIcon(u":/assets/images/corvane_logo.ico"_s)};

    UpdateNotices::Shell shell()
    {
        UpdateNotices::Shell s;
        s.setTrayMenu = [this] { ++menus; };
        s.notify = [this](const QString &title, const QString &body) { notified.append({title, body}); };
        s.tray = [this] { return &tray; };
        s.normalIcon = [] { return u":/assets/images/corvane_logo.ico"_s; };
        s.quit = [this] { ++quits; };
        return s;
    }
};

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void icoLayout_data();
    void icoLayout();
    void icoPixelsBottomRowFirst();
    void icoReadBackByQt();
    void icoRefusesWrongSizes();
    void badgeDrawnAndWritten();

    void installerOnlyWhereTheSetupInstalled();
    void downloadFolderEmptiedWithoutFollowingLinks();
    void applyStartsTheSetupAndQuits();
    void applyFailsWhenTheSetupCannotStart();

    void updateItemInstallsThroughTheSetup();
    void manualChecksTell();
    void failedInstallIsNotified();
};

void TestUpdateInstall::icoLayout_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("sizeByte");
    QTest::addColumn<int>("maskBytes");
    QTest::newRow("1") << 1 << 1 << 4;
    QTest::newRow("32") << 32 << 32 << 128;
    QTest::newRow("33") << 33 << 33 << 264;
    QTest::newRow("64") << 64 << 64 << 512;
    QTest::newRow("255") << 255 << 255 << 8160;
    QTest::newRow("256 writes 0") << 256 << 0 << 8192;
}

void TestUpdateInstall::icoLayout()
{
    QFETCH(int, side);
    QFETCH(int, sizeByte);
    QFETCH(int, maskBytes);
    const QByteArray ico = rgbaToIco(QByteArray(4 * side * side, '\x7f'), side);
    const quint32 imageBytes = 40 + 4 * side * side + maskBytes;
    QCOMPARE(ico.size(), qsizetype(22 + imageBytes));
    QCOMPARE(le16(ico, 0), 0);
    QCOMPARE(le16(ico, 2), 1);
    QCOMPARE(le16(ico, 4), 1);
    QCOMPARE(quint8(ico[6]), sizeByte);
    QCOMPARE(quint8(ico[7]), sizeByte);
    QCOMPARE(quint8(ico[8]), 0);
    QCOMPARE(quint8(ico[9]), 0);
    QCOMPARE(le16(ico, 10), 1);
    QCOMPARE(le16(ico, 12), 32);
    QCOMPARE(le32(ico, 14), imageBytes);
    QCOMPARE(le32(ico, 18), 22u);
    QCOMPARE(le32(ico, 22), 40u);
    QCOMPARE(le32(ico, 26), quint32(side));
    QCOMPARE(le32(ico, 30), quint32(2 * side));
    QCOMPARE(le16(ico, 34), 1);
    QCOMPARE(le16(ico, 36), 32);
    QCOMPARE(le32(ico, 38), 0u);
    QCOMPARE(le32(ico, 42), quint32(4 * side * side));
    QCOMPARE(ico.mid(46, 16), QByteArray(16, '\0'));
    QCOMPARE(ico.mid(62, 4 * side * side), QByteArray(4 * side * side, '\x7f'));
    QCOMPARE(ico.mid(62 + 4 * side * side), QByteArray(maskBytes, '\0'));
}

void TestUpdateInstall::icoPixelsBottomRowFirst()
{
    // Top row: (1,2,3,4) (5,6,7,8); bottom row: (9,10,11,12) (13,14,15,16), as RGBA.
    QByteArray rgba;
    for (int i = 1; i <= 16; ++i)
        rgba.append(char(i));
    const QByteArray ico = rgbaToIco(rgba, 2);
    const QByteArray expected("\x0b\x0a\x09\x0c" "\x0f\x0e\x0d\x10" "\x03\x02\x01\x04" "\x07\x06\x05\x08", 16);
    QCOMPARE(ico.mid(62, 16), expected);
}

void TestUpdateInstall::icoReadBackByQt()
{
    const QImage source = pattern(48);
    const QByteArray ico = rgbaToIco(rgbaOf(source), 48);
    QImage decoded;
    QVERIFY(decoded.loadFromData(ico, "ICO"));
    QCOMPARE(decoded.size(), source.size());
    // Qt hands icons out premultiplied; the same conversion of the source must match exactly.
    QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             source.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // Through PNG as the badge goes: the same picture again.
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(source.save(&buffer, "PNG"));
    QCOMPARE(pngToIco(png), ico);
}

void TestUpdateInstall::icoRefusesWrongSizes()
{
    QVERIFY_THROWS_EXCEPTION(UpdateError, rgbaToIco(QByteArray(15, '\0'), 2));
    QVERIFY_THROWS_EXCEPTION(UpdateError, rgbaToIco(QByteArray(), 0));
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(QImage(4, 3, QImage::Format_RGBA8888).save(&buffer, "PNG"));
    QVERIFY_THROWS_EXCEPTION(UpdateError, pngToIco(png));
    QVERIFY_THROWS_EXCEPTION(UpdateError, pngToIco("not a picture"));
}

void TestUpdateInstall::badgeDrawnAndWritten()
{
    const QByteArray logo = readAll(QString::fromLatin1(UpdateNotices::packagedLogo));
    QVERIFY(!logo.isEmpty());
    QImage badge;
    QVERIFY(badge.loadFromData(drawUpdateBadge(logo), "PNG"));
    QCOMPARE(badge.size(), QSize(64, 64));
    // The red dot at the centre (157/3, 157/3), a white ring around it (radius 32/3 to 38/3).
    QCOMPARE(badge.pixelColor(52, 52), QColor(0xE5, 0x39, 0x35));
    QCOMPARE(badge.pixelColor(46, 46), QColor(0xE5, 0x39, 0x35));
    QCOMPARE(badge.pixelColor(40, 52), QColor(Qt::white));

    TempEnvironment env;
    const QString path = UpdateNotices::_writeBadgeIcon();
    QCOMPARE(path, env.supportDir() + u"/corvane_logo_update.ico"_s);
    const QByteArray ico = readAll(path);
    QCOMPARE(ico.size(), 16958);
    QCOMPARE(quint8(ico[6]), 64);
    QCOMPARE(quint8(ico[7]), 64);
    QCOMPARE(le32(ico, 30), 128u);
    QImage decoded;
    QVERIFY(decoded.loadFromData(ico, "ICO"));
    QCOMPARE(decoded.pixelColor(52, 52), QColor(0xE5, 0x39, 0x35));
    // Made once per process: asking again gives the same file.
    QCOMPARE(UpdateNotices::_writeBadgeIcon(), path);
}

void TestUpdateInstall::installerOnlyWhereTheSetupInstalled()
{
    QTemporaryDir executableDir;
    ConsoleCapture console;
    QVERIFY(!WindowsInnoInstaller::fromEnvironment({}, executableDir.path()));
    QCOMPARE(console.lines, QStringList{u"[Update] %1 was not installed by the setup — download link only"_s.arg(
                                executableDir.path())});
    // A folder of that name is no uninstaller.
    QVERIFY(QDir(executableDir.path()).mkdir(u"unins000.exe"_s));
    QVERIFY(!WindowsInnoInstaller::fromEnvironment({}, executableDir.path()));
    QVERIFY(QDir(executableDir.path()).rmdir(u"unins000.exe"_s));
    QVERIFY(write(executableDir.path() + u"/unins000.exe"_s, "MZ"));
    QVERIFY(WindowsInnoInstaller::fromEnvironment({}, executableDir.path()));
}

void TestUpdateInstall::downloadFolderEmptiedWithoutFollowingLinks()
{
    TempEnvironment env;
    const QString folder = env.supportDir() + u"/Tallyhaven-update"_s;
    const QString outside = env.root() + u"/outside"_s;
    QVERIFY(QDir().mkpath(folder + u"/old/deeper"_s));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(write(outside + u"/keep.txt"_s, "keep"));
    QVERIFY(write(folder + u"/setup.exe.part"_s, "half"));
    QVERIFY(write(folder + u"/old/deeper/x"_s, "x"));
    QVERIFY(QFile::link(outside, folder + u"/linked-folder"_s));
    QVERIFY(QFile::link(outside + u"/keep.txt"_s, folder + u"/linked-file"_s));

    WindowsInnoInstaller installer({});
    QCOMPARE(awaitTask(installer.downloadDir()), folder);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
    QCOMPARE(readAll(outside + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(folder).testFlag(QFileDevice::WriteOwner));

    // A link planted in the folder's place is removed, and a folder of the user's own made.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QFile::link(outside, folder));
    QCOMPARE(awaitTask(installer.downloadDir()), folder);
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(readAll(outside + u"/keep.txt"_s), QByteArray("keep"));
}

void TestUpdateInstall::applyStartsTheSetupAndQuits()
{
    TempEnvironment env;
    FakeLauncher launcher;
    ScopedSeam<Launcher> scoped(&launcher);
    int quits = 0;
    WindowsInnoInstaller installer([&quits] { ++quits; });
    const QString folder = awaitTask(installer.downloadDir());
    QVERIFY(write(folder + u"/Setup Tallyhaven.exe.part"_s, "setup"));
    const UpdateInfo info{u"linux"_s, u"2"_s, 6, QUrl(u"https://files.example/Setup%20Tallyhaven.exe"_s), 5, {}};

    ConsoleCapture console;
    awaitTask(installer.apply(info, folder + u"/Setup Tallyhaven.exe.part"_s));
    const QString setup = folder + u"/Setup Tallyhaven.exe"_s;
    QCOMPARE(readAll(setup), QByteArray("setup"));
    QVERIFY(!QFile::exists(setup + u".part"_s));
    const QStringList switches{u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/NORESTART"_s, u"/SP-"_s};
    QCOMPARE(launcher.programs, (QList<QPair<QString, QStringList>>{{setup, switches}}));
    QCOMPARE(quits, 1);
    QVERIFY(console.lines.contains(u"[Update] Running %1 /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-"_s.arg(setup)));
}

void TestUpdateInstall::applyFailsWhenTheSetupCannotStart()
{
    TempEnvironment env;
    FakeLauncher launcher;
    launcher.succeeds = false;
    launcher.error = u"Permission denied"_s;
    ScopedSeam<Launcher> scoped(&launcher);
    int quits = 0;
    WindowsInnoInstaller installer([&quits] { ++quits; });
    const QString folder = awaitTask(installer.downloadDir());
    QVERIFY(write(folder + u"/s.exe.part"_s, "setup"));
    const UpdateInfo info{u"linux"_s, u"2"_s, 6, QUrl(u"https://files.example/s.exe"_s), 5, {}};
    try {
        awaitTask(installer.apply(info, folder + u"/s.exe.part"_s));
        QFAIL("apply went through");
    } catch (const UpdateError &failure) {
        QCOMPARE(failure.text(), u"cannot start %1/s.exe: Permission denied"_s.arg(folder));
    }
    QCOMPARE(quits, 0);
}

void TestUpdateInstall::updateItemInstallsThroughTheSetup()
{
    TempEnvironment env;
    UpdateTestServer files;
    QVERIFY(files.start());
    const QByteArray setup = "the real setup";
    files.publish(6, setup);
    auto service = files.service();
    FakeLauncher launcher;
    FakeUrlOpener browser;
    ScopedSeam<Launcher> scopedLauncher(&launcher);
    ScopedSeam<UrlOpener> scopedBrowser(&browser);
    ShellDouble shell;
    UpdateNotices notices(*service, shell.shell());
    QTemporaryDir executableDir;
    notices.executableDir = executableDir.path();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);

    // Leftovers of an earlier attempt go first.
    const QString folder = env.supportDir() + u"/Tallyhaven-update"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(write(folder + u"/leftover.exe"_s, "old"));

    // Without the setup's marker only the browser is asked.
    notices._installUpdate();
    QCOMPARE(browser.opened, QList<QUrl>{service->available.value()->url});
    QCOMPARE(service->phase.value(), UpdatePhase::idle);
    QVERIFY(QFile::exists(folder + u"/leftover.exe"_s));

    QVERIFY(write(executableDir.path() + u"/unins000.exe"_s, "MZ"));
    QList<UpdatePhase> phases;
    connect(&service->phase, &ObservableBase::changed, this, [&] { phases.append(service->phase.value()); });
    notices._installUpdate();
    QTRY_COMPARE(service->phase.value(), UpdatePhase::idle);
    QCOMPARE(phases, (QList<UpdatePhase>{UpdatePhase::downloading, UpdatePhase::installing, UpdatePhase::idle}));
    QCOMPARE(launcher.programs.size(), 1);
    QCOMPARE(launcher.programs.first().first, folder + u"/setup.exe"_s);
    QCOMPARE(readAll(folder + u"/setup.exe"_s), setup);
    QVERIFY(!QFile::exists(folder + u"/leftover.exe"_s));
    QCOMPARE(shell.quits, 1);
    QCOMPARE(browser.opened.size(), 1);
    // Every phase change rebuilt the menu.
    QVERIFY(shell.menus >= 3);
}

void TestUpdateInstall::manualChecksTell()
{
    TempEnvironment env;
    UpdateTestServer files;
    QVERIFY(files.start());
    auto service = files.service();
    ShellDouble shell;
    UpdateNotices notices(*service, shell.shell());

    // Nothing published yet.
    awaitTask(notices._checkForUpdateFromTray());
    QCOMPARE(shell.notified, (QList<QPair<QString, QString>>{{u"You have the latest version v5"_s, QString()}}));

    // The first discovery tells once, with the dot and the tooltip.
    shell.notified.clear();
    files.publish(120, "abc");
    QCOMPARE(awaitTask(notices._checkForUpdateManually()), u"New version v120"_s);
    const QPair<QString, QString> ready{u"Tallyhaven v120 is ready"_s, u"Click \"⬆ Update to v120\" in the tray menu"_s};
    QCOMPARE(shell.notified, (QList<QPair<QString, QString>>{ready}));
    QCOMPARE(shell.tray.toolTip(), u"New version v120"_s);
    QCOMPARE(notices.lastNotifiedBuild(), std::optional<int>(120));

    // Asked again by hand: the user hears it again.
    awaitTask(notices._checkForUpdateFromTray());
    QCOMPARE(shell.notified, (QList<QPair<QString, QString>>{ready, ready}));

    // The server gone: the known build stays offered (and nothing more is said); without one
    // the tray says what happened.
    const QString manifestUrl = files.manifestUrl();
    files.server.reset();
    shell.notified.clear();
    QCOMPARE(awaitTask(notices._checkForUpdateManually()), u"Cannot reach the update server"_s);
    QVERIFY(shell.notified.isEmpty());
    QVERIFY(service->available.value());

    QProcessEnvironment environment;
    environment.insert(u"QUILLMARSH_UPDATE_URL"_s, manifestUrl);
    UpdateService offline(environment, UpdateTestServer::fastTimings());
    ShellDouble offlineShell;
    UpdateNotices offlineNotices(offline, offlineShell.shell());
    awaitTask(offlineNotices._checkForUpdateFromTray());
    QCOMPARE(offlineShell.notified,
             (QList<QPair<QString, QString>>{{u"Cannot reach the update server"_s, QString()}}));
}

void TestUpdateInstall::failedInstallIsNotified()
{
    UpdateService service(QProcessEnvironment(), UpdateTestServer::fastTimings());
    ShellDouble shell;
    UpdateNotices notices(service, shell.shell());
    service.error = u"md5 0 does not match 1"_s;
    service.phase.set(UpdatePhase::failed);
    QCOMPARE(shell.notified, (QList<QPair<QString, QString>>{{u"Update failed"_s, u"md5 0 does not match 1"_s}}));
    QCOMPARE(shell.menus, 1);
}

QTEST_MAIN(TestUpdateInstall)
#include "tst_updateinstall.moc"
