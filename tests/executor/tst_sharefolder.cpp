#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "executor/AskFields.h"
#include "executor/LocalOutputCommands.h"
#include "executor/ShareFolderCommands.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>

#include <sys/fsuid.h>
#include <thread>
#include <unistd.h>

// Real folders, files and symbolic links in a temporary directory:
//
//   root/secret.txt                      outside the share
//   root/outside/o.txt                   outside the share
//   root/share/a.txt                     "hello"
//   root/share/inv.txt, other.xml
//   root/share/sub/Invoice1.XML
//   root/share/sub/deep/inv2.xml
//   root/share/sub/up -> root/share      a link loop
//   root/share/link_in -> share/a.txt
//   root/share/link_out -> root/secret.txt
//   root/share/dirlink_out -> root/outside
class TestShareFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void resolveWithin_data();
    void resolveWithin();
    void commands_data();
    void commands();
    void sizeLimit_data();
    void sizeLimit();
    void removeFile();
    void findFiles_data();
    void findFiles();
    void unreadableFolderIsReportedAndSkipped();
    void recordWithoutFolder();
    void wrongTypedFields();
    void flagsAndExtensions();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
    void noEscapeThroughSwappedLinks_data();
    void noEscapeThroughSwappedLinks();

private:
    QString at(const QString &relative) const { return share + QLatin1Char('/') + relative; }
    CommandResult runCommand(const QString &command, const QVariantMap &raw, const QString &folder = QString());
    void write(const QString &path, const QByteArray &content = "x");

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    QString share;
};

void TestShareFolder::write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestShareFolder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    root = QFileInfo(dir->path()).canonicalFilePath();
    share = root + QStringLiteral("/share");
    write(root + QStringLiteral("/secret.txt"), "secret");
    write(root + QStringLiteral("/outside/o.txt"));
    write(at(QStringLiteral("a.txt")), "hello");
    write(at(QStringLiteral("inv.txt")));
    write(at(QStringLiteral("other.xml")));
    write(at(QStringLiteral("sub/Invoice1.XML")));
    write(at(QStringLiteral("sub/deep/inv2.xml")));
    QVERIFY(QFile::link(share, at(QStringLiteral("sub/up"))));
    QVERIFY(QFile::link(at(QStringLiteral("a.txt")), at(QStringLiteral("link_in"))));
    QVERIFY(QFile::link(root + QStringLiteral("/secret.txt"), at(QStringLiteral("link_out"))));
    QVERIFY(QFile::link(root + QStringLiteral("/outside"), at(QStringLiteral("dirlink_out"))));
}

CommandResult TestShareFolder::runCommand(const QString &command, const QVariantMap &raw, const QString &folder)
{
    const DeviceRecord device{{QStringLiteral("raw_path"), folder.isNull() ? share : folder},
                              {QStringLiteral("device_type"), QStringLiteral("share")}};
    const Ask ask{{QStringLiteral("serial"), QStringLiteral("S1")},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("raw_data"), raw}};
    return awaitTask(ShareFolderCommands::_shareFolder(QStringLiteral("S1"), command, device, ask));
}

void TestShareFolder::resolveWithin_data()
{
    QTest::addColumn<QString>("requested"); // "{root}" and "{share}" are replaced
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<QString>("expected"); // relative to the share; "-" for refused

    QTest::newRow("plain name") << "a.txt" << false << "a.txt";
    QTest::newRow("parent escape") << "../secret.txt" << false << "-";
    QTest::newRow("up and back inside") << "sub/../a.txt" << false << "a.txt";
    QTest::newRow("deep escape") << "sub/deep/../../../secret.txt" << false << "-";
    QTest::newRow("empty") << "" << false << "-";
    QTest::newRow("the folder itself") << "." << false << "";
    QTest::newRow("full path inside") << "{share}/sub/Invoice1.XML" << true << "sub/Invoice1.XML";
    QTest::newRow("full path outside") << "{root}/secret.txt" << true << "-";
    QTest::newRow("absolute path outside without the flag") << "{root}/secret.txt" << false << "-";
    QTest::newRow("prefix is not containment") << "{share}x/a.txt" << true << "-";
    QTest::newRow("link to a file inside") << "link_in" << false << "link_in";
    QTest::newRow("link to a file outside") << "link_out" << false << "-";
    QTest::newRow("through a folder link outside") << "dirlink_out/o.txt" << false << "-";
    QTest::newRow("missing parent folder") << "nothere/x.txt" << false << "-";
    QTest::newRow("missing file, folder there") << "sub/new.txt" << false << "sub/new.txt";
    QTest::newRow("through the loop link") << "sub/up/a.txt" << false << "a.txt";
}

void TestShareFolder::resolveWithin()
{
    QFETCH(QString, requested);
    QFETCH(bool, fullPath);
    QFETCH(QString, expected);
    requested.replace(QStringLiteral("{share}"), share).replace(QStringLiteral("{root}"), root);

    const auto resolved = ShareFolderCommands::_resolveWithin(share, requested, fullPath);
    if (expected == QLatin1String("-")) {
        QVERIFY2(!resolved, qPrintable(resolved.value_or(QString())));
    } else {
        QVERIFY(resolved);
        QCOMPARE(*resolved, expected.isEmpty() ? share : at(expected));
    }
}

void TestShareFolder::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantMap>("raw");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    const auto raw = [](const QVariant &search, const QVariant &fullPath = QVariant()) {
        QVariantMap map{{QStringLiteral("search_str"), search}};
        if (fullPath.isValid())
            map.insert(QStringLiteral("full_path"), fullPath);
        return map;
    };
    const QString outside = QStringLiteral("Path is outside the shared folder");
    QTest::newRow("checkFile present") << "checkFile" << raw(" a.txt ") << "OK" << "ok";
    QTest::newRow("checkFile missing") << "checkFile" << raw("missing.txt") << "ERROR" << "File not found";
    QTest::newRow("checkFile on a folder") << "checkFile" << raw("sub") << "ERROR" << "File not found";
    QTest::newRow("checkFile escaping") << "checkFile" << raw("../secret.txt") << "ERROR" << outside;
    QTest::newRow("checkFile without a path") << "checkFile" << QVariantMap() << "ERROR" << outside;
    QTest::newRow("getFile escaping") << "getFile" << raw("../secret.txt") << "ERROR" << outside;
    QTest::newRow("getFile link out") << "getFile" << raw("link_out") << "ERROR" << outside;
    QTest::newRow("getFile full path given as text true")
        << "getFile" << raw("{share}/a.txt", QStringLiteral("true")) << "OK" << "ok";
    QTest::newRow("getFile full path outside") << "getFile" << raw("{root}/secret.txt", 1) << "ERROR" << outside;
    QTest::newRow("removeFile escaping") << "removeFile" << raw("../secret.txt") << "ERROR" << outside;
}

void TestShareFolder::commands()
{
    QFETCH(QString, command);
    QFETCH(QVariantMap, raw);
    QFETCH(QString, status);
    QFETCH(QString, message);
    if (raw.contains(QStringLiteral("search_str"))) {
        QString search = raw.value(QStringLiteral("search_str")).toString();
        raw.insert(QStringLiteral("search_str"),
                   search.replace(QStringLiteral("{share}"), share).replace(QStringLiteral("{root}"), root));
    }

    ConsoleCapture console;
    const CommandResult result = runCommand(command, raw);
    QCOMPARE(result.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(result.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(result.value(QStringLiteral("serial")).toString(), QStringLiteral("S1"));
    QCOMPARE(result.value(QStringLiteral("protocol")).toDouble(), 1.1);
    QVERIFY(!result.contains(QStringLiteral("vendor")));
    if (status == QLatin1String("ERROR"))
        QCOMPARE(result.value(QStringLiteral("answer")).toString(), QStringLiteral("error"));
    if (command == QLatin1String("getFile") && status == QLatin1String("OK")) {
        QCOMPARE(QByteArray::fromBase64(result.value(QStringLiteral("answer")).toString().toLatin1()),
                 QByteArray("hello"));
        QCOMPARE(result.value(QStringLiteral("file_path")).toString(), at(QStringLiteral("a.txt")));
        QCOMPARE(result.value(QStringLiteral("file_name")).toString(), QStringLiteral("a.txt"));
        QCOMPARE(console.lines, QStringList{QStringLiteral("[Share] getFile: 5b → %1").arg(at("a.txt"))});
    }
    QVERIFY(QFile::exists(root + QStringLiteral("/secret.txt")));
}

void TestShareFolder::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("exactly 10 MB") << qint64(10485760) << QString();
    QTest::newRow("one byte more") << qint64(10485761)
                                   << QStringLiteral("File size is 10.00 MB. Max allowed file size is 10.0 MB.");
    QTest::newRow("12.5 MB") << qint64(13107200)
                             << QStringLiteral("File size is 12.50 MB. Max allowed file size is 10.0 MB.");
}

void TestShareFolder::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(QString, message);
    QFile big(at(QStringLiteral("big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size));
    big.close();

    for (const QString &command : {QStringLiteral("checkFile"), QStringLiteral("getFile")}) {
        const CommandResult result = runCommand(command, {{QStringLiteral("search_str"), QStringLiteral("big.bin")}});
        if (message.isEmpty()) {
            QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
            if (command == QLatin1String("getFile"))
                QCOMPARE(QByteArray::fromBase64(result.value(QStringLiteral("answer")).toString().toLatin1()).size(),
                         size);
        } else {
            QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
            QCOMPARE(result.value(QStringLiteral("message")).toString(), message);
        }
    }
}

void TestShareFolder::removeFile()
{
    ConsoleCapture console;
    CommandResult result = runCommand(QStringLiteral("removeFile"), {{QStringLiteral("search_str"), "sub/Invoice1.XML"}});
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    QCOMPARE(result.value(QStringLiteral("answer")).toString(), QStringLiteral("ok"));
    QVERIFY(!QFile::exists(at(QStringLiteral("sub/Invoice1.XML"))));
    QVERIFY(console.contains(QStringLiteral("[Share] removeFile: %1").arg(at("sub/Invoice1.XML"))));

    // A link that points outside is refused before anything is deleted.
    result = runCommand(QStringLiteral("removeFile"), {{QStringLiteral("search_str"), "link_out"}});
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
    QVERIFY(QFileInfo(at(QStringLiteral("link_out"))).isSymLink());

    // A file that is not there ends in the common failure path with the reason.
    console.lines.clear();
    result = runCommand(QStringLiteral("removeFile"), {{QStringLiteral("search_str"), "gone.txt"}});
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
    const QString reason = result.value(QStringLiteral("message")).toString();
    QVERIFY2(reason.contains(at(QStringLiteral("gone.txt"))), qPrintable(reason));
    QCOMPARE(console.lines, QStringList{QStringLiteral("[Share] removeFile error: ") + reason});
}

void TestShareFolder::findFiles_data()
{
    QTest::addColumn<QVariantMap>("raw");
    QTest::addColumn<QStringList>("expected"); // relative to the share, any order
    QTest::addColumn<QString>("line");

    QTest::newRow("everything, links followed only inside, loop ends")
        << QVariantMap{} << QStringList{"a.txt", "inv.txt", "other.xml", "link_in", "sub/Invoice1.XML",
                                        "sub/deep/inv2.xml"}
        << "[Share] findFiles: 6 files (search=\"\", ext=[], recursive=true)";
    QTest::newRow("extension and name, any case")
        << QVariantMap{{"extensions", "XML"}, {"search_str", " Inv "}}
        << QStringList{"sub/Invoice1.XML", "sub/deep/inv2.xml"}
        << "[Share] findFiles: 2 files (search=\"inv\", ext=[.xml], recursive=true)";
    QTest::newRow("extension list")
        << QVariantMap{{"extensions", QVariantList{" .TXT", "", "."}}} << QStringList{"a.txt", "inv.txt", "link_in"}
        << "[Share] findFiles: 2 files (search=\"\", ext=[.txt], recursive=true)";
    QTest::newRow("not recursive") << QVariantMap{{"notrecursive", 1}}
                                   << QStringList{"a.txt", "inv.txt", "other.xml", "link_in"}
                                   << "[Share] findFiles: 4 files (search=\"\", ext=[], recursive=false)";
}

void TestShareFolder::findFiles()
{
    QFETCH(QVariantMap, raw);
    QFETCH(QStringList, expected);
    QFETCH(QString, line);
    // link_in has no extension of its own: it is kept only when no extension filter applies.
    if (raw.contains(QStringLiteral("extensions")))
        expected.removeAll(QStringLiteral("link_in"));
    line.replace(QRegularExpression(QStringLiteral("\\d+ files")), QStringLiteral("%1 files").arg(expected.size()));

    ConsoleCapture console;
    // The folder as written in the record (surrounding blanks trimmed) prefixes every path.
    const CommandResult result = runCommand(QStringLiteral("findFiles"), raw, QStringLiteral("  ") + share + "  ");
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    QStringList found = result.value(QStringLiteral("answer")).toStringList();
    QStringList wanted;
    for (const QString &relative : expected)
        wanted.append(at(relative));
    found.sort();
    wanted.sort();
    QCOMPARE(found, wanted);
    QCOMPARE(console.lines, QStringList{line});
}

void TestShareFolder::unreadableFolderIsReportedAndSkipped()
{
    write(at(QStringLiteral("locked/hidden.txt")));
    QVERIFY(QFile::setPermissions(at(QStringLiteral("locked")), QFileDevice::Permissions()));
    // Everything else must be open to the unprivileged file-system user below.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                      | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString &folder : {dir->path(), share, at(QStringLiteral("sub")), at(QStringLiteral("sub/deep"))})
        QVERIFY(QFile::setPermissions(folder, open));

    ShareFolderCommands::Request request;
    request.serial = QStringLiteral("S1");
    request.command = QStringLiteral("findFiles");
    request.folder = share;
    ShareFolderCommands::Outcome outcome;
    // Root may list anything, so the walk runs on a thread whose file-system identity is an
    // ordinary user (file-system ids are per thread on Linux; leaving uid 0 drops root's file rights).
    std::thread walker([&] {
        if (geteuid() == 0) {
            setfsgid(65534);
            setfsuid(65534);
        }
        outcome = ShareFolderCommands::run(request);
    });
    walker.join();
    QFile::setPermissions(at(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner);

    QVERIFY2(outcome.result.value(QStringLiteral("status")).toString() == QLatin1String("OK"),
             qPrintable(outcome.result.value(QStringLiteral("message")).toString()));
    const QStringList found = outcome.result.value(QStringLiteral("answer")).toStringList();
    QVERIFY(found.contains(at(QStringLiteral("sub/deep/inv2.xml"))));
    QVERIFY(!found.contains(at(QStringLiteral("locked/hidden.txt"))));
    QCOMPARE(outcome.log.size(), 2);
    QCOMPARE(outcome.log.at(1),
             QStringLiteral("[Share] findFiles: skipped 1 unreadable folder(s): %1").arg(at("locked")));
}

void TestShareFolder::recordWithoutFolder()
{
    for (const QString &command : {QStringLiteral("getFile"), QStringLiteral("findFiles")}) {
        const CommandResult result = runCommand(command, {{QStringLiteral("search_str"), "a.txt"}}, QStringLiteral(" "));
        QCOMPARE(result.value(QStringLiteral("answer")).toString(), QStringLiteral("{}"));
        QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
        QCOMPARE(result.value(QStringLiteral("message")).toString(), QStringLiteral("ok"));
        QCOMPARE(result.value(QStringLiteral("vendor")).toString(), QString());
    }
    const CommandResult missing = runCommand(QStringLiteral("findFiles"), {}, root + QStringLiteral("/nothere"));
    QCOMPARE(missing.value(QStringLiteral("message")).toString(), QStringLiteral("Folder not found"));
}

void TestShareFolder::wrongTypedFields()
{
    const DeviceRecord device{{QStringLiteral("raw_path"), share}};
    const Ask notAMap{{QStringLiteral("raw_data"), QStringLiteral("a.txt")}};
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(ShareFolderCommands::_shareFolder(
                                                QStringLiteral("S1"), QStringLiteral("getFile"), device, notAMap)));
    const Ask numberPath{{QStringLiteral("raw_data"), QVariantMap{{QStringLiteral("search_str"), 7}}}};
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(ShareFolderCommands::_shareFolder(
                                                QStringLiteral("S1"), QStringLiteral("getFile"), device, numberPath)));
}

void TestShareFolder::flagsAndExtensions()
{
    const QVariantList truthy{true, 1, 1.0, QStringLiteral("1"), QStringLiteral("true")};
    const QVariantList falsy{false, 0, 2, QStringLiteral("yes"), QStringLiteral("TRUE"), QStringLiteral(""), QVariant()};
    for (const QVariant &value : truthy)
        QVERIFY2(ShareFolderCommands::_isTrue(value), qPrintable(value.toString()));
    for (const QVariant &value : falsy)
        QVERIFY2(!ShareFolderCommands::_isTrue(value), qPrintable(value.toString()));

    QCOMPARE(ShareFolderCommands::_extensionList(QVariant()), QStringList());
    QCOMPARE(ShareFolderCommands::_extensionList(QStringLiteral(" PDF ")), QStringList{".pdf"});
    QCOMPARE(ShareFolderCommands::_extensionList(QVariantList{"pdf", ".Pdf", " ", ".", "xml"}),
             (QStringList{".pdf", ".pdf", ".xml"}));
}

void TestShareFolder::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("path");

    // The OS would stop at the NUL and reach "a" instead.
    QTest::newRow("getFile with a NUL") << "getFile" << QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt");
    QTest::newRow("checkFile with a line break") << "checkFile" << QStringLiteral("a\n.txt");
    QTest::newRow("removeFile with a NUL") << "removeFile" << QStringLiteral("a") + QChar(0);
    QTest::newRow("getFile with DEL") << "getFile" << QStringLiteral("a\x7f");
}

void TestShareFolder::controlCharactersRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, path);
    write(at(QStringLiteral("a")), "not me");
    const CommandResult result = runCommand(command, {{QStringLiteral("search_str"), path}});
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("ERROR"));
    QCOMPARE(result.value(QStringLiteral("message")).toString(), QStringLiteral("Path holds a control character"));
    QVERIFY(QFile::exists(at(QStringLiteral("a"))));
}

namespace {

namespace fs = std::filesystem;

// Swaps `name` back and forth between what it is (a file or a folder) and a link to `outside`
// until stopped, each step a rename so that the name never half exists.
class Swapper
{
public:
    Swapper(const QString &name, const QString &outside) : path(name.toStdString()), outside(outside.toStdString())
    {
        thread = std::thread([this] { run(); });
    }
    ~Swapper()
    {
        stop = true;
        thread.join();
    }
    int swaps() const { return count; }

private:
    void run()
    {
        std::error_code ignored;
        while (!stop) {
            // A write may have replaced the link by a file of its own: make a fresh one.
            fs::create_symlink(outside, path + ".lnk", ignored);
            fs::rename(path, path + ".real", ignored);
            fs::rename(path + ".lnk", path, ignored); // now a link pointing outside
            fs::rename(path, path + ".lnk", ignored);
            fs::rename(path + ".real", path, ignored);
            ++count;
        }
    }

    std::string path;
    std::string outside;
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::thread thread;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

void TestShareFolder::noEscapeThroughSwappedLinks_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("swapped"); // inside the share; swapped with a link to the same name outside
    QTest::addColumn<QString>("request");

    QTest::newRow("getFile, file swapped") << "getFile" << "sub/o.txt" << "sub/o.txt";
    QTest::newRow("getFile, folder swapped") << "getFile" << "sub" << "sub/o.txt";
    QTest::newRow("removeFile, folder swapped") << "removeFile" << "sub" << "sub/o.txt";
    QTest::newRow("copyToLocalPath, file swapped") << "copyToLocalPath" << "sub/o.txt" << "sub/o.txt";
    QTest::newRow("copyToLocalPath, folder swapped") << "copyToLocalPath" << "sub" << "sub/o.txt";
}

void TestShareFolder::noEscapeThroughSwappedLinks()
{
    QFETCH(QString, command);
    QFETCH(QString, swapped);
    QFETCH(QString, request);
    // Inside: sub/o.txt holds "inside". Outside: the same layout holding "secret".
    write(at(QStringLiteral("sub/o.txt")), "inside");
    const QString outsideRoot = root + QStringLiteral("/outside");
    write(outsideRoot + QStringLiteral("/o.txt"), "secret");
    const QString outsideFile = outsideRoot + QStringLiteral("/o.txt");
    const QString swappedOutside = swapped == QLatin1String("sub") ? outsideRoot : outsideFile;
    const QDateTime outsideTime = QFileInfo(outsideFile).lastModified();

    const QByteArray secret = QByteArray("secret").toBase64();
    int served = 0;
    {
        const Swapper swapper(at(swapped), swappedOutside);
        for (int i = 0; i < 1000; ++i) {
            if (command == QLatin1String("copyToLocalPath")) {
                const DeviceRecord device{{QStringLiteral("raw_path"), share}};
                const Ask ask{{QStringLiteral("file_name"), request}, {QStringLiteral("data"), QString::fromLatin1(QByteArray("written").toBase64())}};
                awaitTask(LocalOutputCommands::_copyToLocalPath(QStringLiteral("S1"), device, ask));
            } else {
                ShareFolderCommands::Request run;
                run.serial = QStringLiteral("S1");
                run.command = command;
                run.folder = share;
                run.searchStr = request;
                const CommandResult result = ShareFolderCommands::run(run).result;
                QVERIFY2(result.value(QStringLiteral("answer")).toString().toLatin1() != secret,
                         "an outside file was served");
                if (result.value(QStringLiteral("status")).toString() == QLatin1String("OK"))
                    ++served;
            }
            QVERIFY2(QFileInfo(outsideFile).isFile() && !QFileInfo(outsideFile).isSymLink(), "the outside file is gone");
            QCOMPARE(contentOf(outsideFile), QByteArray("secret"));
            QCOMPARE(QFileInfo(outsideFile).lastModified(), outsideTime);
            QVERIFY(QDir(outsideRoot).entryList(QDir::Files | QDir::Hidden | QDir::System).size() == 1);
        }
        QVERIFY(swapper.swaps() > 0);
    }
    if (command == QLatin1String("getFile"))
        QVERIFY(served > 0); // the file inside is still served when it is not swapped out
}

QTEST_GUILESS_MAIN(TestShareFolder)
#include "tst_sharefolder.moc"
