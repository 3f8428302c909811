#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "HttpsFileServer.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "catalogue/CatalogueClient.h"
#include "catalogue/ModelCatalogue.h"
#include "catalogue/ModelDataSync.h"
#include "store/DatabaseService.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Freed memory is filled, so that a reply or timer used after it was deleted (inside Qt, which
// the sanitizer does not watch) crashes at once instead of passing unseen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=65536";
}
#endif

Q_DECLARE_METATYPE(CatalogueEntry)

namespace {

CatalogueEntry entry(const QString &id, const QString &name)
{
    return {id, name, QString(), u"[]"_s};
}

QStringList namesOf(const QList<CatalogueEntry> &entries)
{
    QStringList names;
    for (const CatalogueEntry &e : entries)
        names.append(e.name);
    return names;
}

// An HTTPS catalogue server on loopback that the bridge's client trusts through QUILLMARSH_CA_FILE.
struct CatalogueServer
{
    QTemporaryDir dir;
    std::optional<TestCertificates> certificates = TestCertificates::create(dir.path());
    std::unique_ptr<HttpsFileServer> server;

    bool start()
    {
        if (!certificates)
            return false;
        server = std::make_unique<HttpsFileServer>(certificates->serverConfiguration());
        if (!server->listen())
            return false;
        qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
        qputenv("QUILLMARSH_CATALOGUE_URL", server->baseUrl().toUtf8());
        return true;
    }
    QString urlOf(const char *path) const { return server->baseUrl() + QString::fromLatin1(path); }
};

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void pictureLists_data();
    void pictureLists();
    void sortedByNameInCodeUnitOrder_data();
    void sortedByNameInCodeUnitOrder();
    void unreadableFilesFail_data();
    void unreadableFilesFail();
    void payTerminalBuiltInEntry();
    void matchCatalogueModel_data();
    void matchCatalogueModel();
    void suggestDeviceName_data();
    void suggestDeviceName();

    void editorCatalogueOverHttps();
    void fetchFailures_data();
    void fetchFailures();
    void slowServerTimesOut();

    void syncUpdatesStoredModels();
    void syncSkipsUnreachableAndBrokenFiles();
};

void TestCatalogue::cleanup()
{
    qunsetenv("QUILLMARSH_CA_FILE");
    qunsetenv("QUILLMARSH_CATALOGUE_URL");
    DatabaseService::closeSharedConnection();
}

void TestCatalogue::pictureLists_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<CatalogueEntry>("expected");
    QTest::newRow("one picture, no list") << QByteArray("{\"id\":\"m1\",\"name\":\"M1\",\"image\":\"https://x/a.png\"}")
                                          << CatalogueEntry{u"m1"_s, u"M1"_s, u"https://x/a.png"_s,
                                                            QString::fromUtf8("[\"https://x/a.png\"]")};
    QTest::newRow("no pictures") << QByteArray("{\"id\":\"m1\",\"name\":\"M1\"}")
                                 << CatalogueEntry{u"m1"_s, u"M1"_s, QString(), u"[]"_s};
    QTest::newRow("empty picture") << QByteArray("{\"id\":\"m1\",\"name\":\"M1\",\"image\":\"\",\"images\":[]}")
                                   << CatalogueEntry{u"m1"_s, u"M1"_s, QString(), u"[]"_s};
    QTest::newRow("list wins over the one picture")
        << QByteArray("{\"id\":\"m1\",\"name\":\"M1\",\"image\":\"a\",\"images\":[\"b\",\"c\"],\"price\":3}")
        << CatalogueEntry{u"m1"_s, u"M1"_s, u"a"_s, QString::fromUtf8("[\"b\",\"c\"]")};
}

void TestCatalogue::pictureLists()
{
    QFETCH(QByteArray, model);
    QFETCH(CatalogueEntry, expected);
    const auto catalogue = ModelCatalogue::parseEditorCatalogue("{\"datecs\":[" + model + "]}", u"serial"_s);
    QVERIFY(catalogue);
    QCOMPARE(catalogue->value(u"datecs"_s), QList<CatalogueEntry>{expected});
}

void TestCatalogue::sortedByNameInCodeUnitOrder_data()
{
    QTest::addColumn<QByteArray>("models");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("b, A") << QByteArray("[{\"id\":\"1\",\"name\":\"b\"},{\"id\":\"2\",\"name\":\"A\"}]") << QStringList{u"A"_s, u"b"_s};
    QTest::newRow("a, B") << QByteArray("[{\"id\":\"1\",\"name\":\"a\"},{\"id\":\"2\",\"name\":\"B\"}]") << QStringList{u"B"_s, u"a"_s};
    QTest::newRow("models without id or name dropped")
        << QByteArray("[{\"id\":\"1\",\"name\":\"FP-700\"},{\"name\":\"no id\"},{\"id\":\"3\"},{\"id\":\"2\",\"name\":\"DP-25\"}]")
        << QStringList{u"DP-25"_s, u"FP-700"_s};
}

void TestCatalogue::sortedByNameInCodeUnitOrder()
{
    QFETCH(QByteArray, models);
    QFETCH(QStringList, expected);
    const auto catalogue = ModelCatalogue::parseEditorCatalogue("{\"tremol\":" + models + "}", u"serial"_s);
    QVERIFY(catalogue);
    QCOMPARE(namesOf(catalogue->value(u"tremol"_s)), expected);
}

void TestCatalogue::unreadableFilesFail_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("<html>");
    QTest::newRow("an array") << QByteArray("[{\"id\":\"1\",\"name\":\"a\"}]");
    QTest::newRow("vendor not a list") << QByteArray("{\"datecs\":{\"id\":\"1\",\"name\":\"a\"}}");
    QTest::newRow("id not text") << QByteArray("{\"datecs\":[{\"id\":1,\"name\":\"a\"}]}");
    QTest::newRow("name not text") << QByteArray("{\"datecs\":[{\"id\":\"1\",\"name\":null}]}");
}

void TestCatalogue::unreadableFilesFail()
{
    QFETCH(QByteArray, body);
    QString error;
    QCOMPARE(ModelCatalogue::parseEditorCatalogue(body, u"pos"_s, &error), std::nullopt);
    QVERIFY(!error.isEmpty());
}

void TestCatalogue::payTerminalBuiltInEntry()
{
    const CatalogueEntry builtIn{u"dsk-verifone-v200t"_s, u"Verifone V200T"_s, QString(), u"[]"_s};
    QCOMPARE(ModelCatalogue::builtIn(u"pos"_s), (EditorCatalogue{{u"dsk"_s, {builtIn}}}));
    QVERIFY(ModelCatalogue::builtIn(u"serial"_s).isEmpty());

    auto kept = ModelCatalogue::parseEditorCatalogue("{\"datecs\":[{\"id\":\"bt\",\"name\":\"BluePad\"}]}", u"pos"_s);
    QVERIFY(kept);
    QCOMPARE(kept->value(u"dsk"_s), QList<CatalogueEntry>{builtIn});
    QCOMPARE(namesOf(kept->value(u"datecs"_s)), QStringList{u"BluePad"_s});

    auto replaced = ModelCatalogue::parseEditorCatalogue("{\"dsk\":[{\"id\":\"v2\",\"name\":\"V240m\"}]}", u"pos"_s);
    QVERIFY(replaced);
    QCOMPARE(namesOf(replaced->value(u"dsk"_s)), QStringList{u"V240m"_s});

    // The fiscal file never gets the pay terminal.
    auto fiscal = ModelCatalogue::parseEditorCatalogue("{\"datecs\":[]}", u"serial"_s);
    QVERIFY(fiscal);
    QVERIFY(!fiscal->contains(u"dsk"_s));
}

void TestCatalogue::matchCatalogueModel_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QList<CatalogueEntry>>("entries");
    QTest::addColumn<QString>("expectedId"); // empty: no match

    const QList<CatalogueEntry> fiscal{entry(u"fp700"_s, u"FP-700"_s), entry(u"fp700mx"_s, u"FP-700MX"_s),
                                       entry(u"dp150"_s, u"DP 150MX"_s), entry(u"dp25"_s, u"Datecs - DP-25"_s)};
    QTest::newRow("blanks and hyphens ignored") << u"DP-150 MX"_s << fiscal << u"dp150"_s;
    QTest::newRow("longest part it begins with") << u"FP-700MXR"_s << fiscal << u"fp700mx"_s;
    QTest::newRow("second part, any case") << u"dp25"_s << fiscal << u"dp25"_s;
    QTest::newRow("exact beats prefix") << u"fp 700"_s << fiscal << u"fp700"_s;
    QTest::newRow("nothing it begins with") << u"M20"_s << fiscal << QString();
    QTest::newRow("empty name") << QString() << fiscal << QString();
    QTest::newRow("blank name") << u"   "_s << fiscal << QString();
    QTest::newRow("only hyphens and underscores") << u"-_-"_s << fiscal << QString();
    QTest::newRow("earlier entry wins a tie")
        << u"ABC1"_s << QList<CatalogueEntry>{entry(u"first"_s, u"A-B-C"_s), entry(u"second"_s, u"ABC"_s)}
        << u"first"_s;
    QTest::newRow("empty part never matches")
        << u"X1"_s << QList<CatalogueEntry>{entry(u"odd"_s, u" - -"_s)} << QString();
}

void TestCatalogue::matchCatalogueModel()
{
    QFETCH(QString, modelName);
    QFETCH(QList<CatalogueEntry>, entries);
    QFETCH(QString, expectedId);
    const std::optional<CatalogueEntry> match = ModelCatalogue::matchCatalogueModel(modelName, entries);
    QCOMPARE(match ? match->id : QString(), expectedId);
}

void TestCatalogue::suggestDeviceName_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    QTest::newRow("label put in front") << u"Datecs"_s << u"FP-700MX"_s << QStringList{} << u"Datecs FP-700MX"_s;
    QTest::newRow("label already in the name") << u"Tremol"_s << u"Tremol M20"_s << QStringList{} << u"Tremol M20"_s;
    QTest::newRow("taken names, any case")
        << u"Tremol"_s << u"Tremol M20"_s << QStringList{u"tremol m20"_s, u" Tremol M20 (2) "_s} << u"Tremol M20 (3)"_s;
    QTest::newRow("taken once") << u"Datecs"_s << u" FP-700MX "_s << QStringList{u"Datecs FP-700MX"_s}
                                << u"Datecs FP-700MX (2)"_s;
    QTest::newRow("no label") << QString() << u"V200T"_s << QStringList{u"other"_s} << u"V200T"_s;
}

void TestCatalogue::suggestDeviceName()
{
    QFETCH(QString, label);
    QFETCH(QString, model);
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    QCOMPARE(ModelCatalogue::suggestDeviceName(label, model, names), expected);
}

void TestCatalogue::editorCatalogueOverHttps()
{
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.server->serve(u"/Docs/cash_db.json"_s, "{\"datecs\":[{\"id\":\"fp\",\"name\":\"FP-700MX\"}]}");
    catalogue.server->serve(u"/Docs/pos_device_db.json"_s, "{\"datecs\":[{\"id\":\"bp\",\"name\":\"BluePad\"}]}");

    const auto fiscal = awaitTask(CatalogueClient::fetchEditorCatalogue(u"serial"_s));
    QVERIFY(fiscal);
    QCOMPARE(namesOf(fiscal->value(u"datecs"_s)), QStringList{u"FP-700MX"_s});

    const auto pos = awaitTask(CatalogueClient::fetchEditorCatalogue(u"pos"_s));
    QVERIFY(pos);
    QCOMPARE(pos->keys(), (QStringList{u"datecs"_s, u"dsk"_s}));
    QCOMPARE(catalogue.server->requests(), (QStringList{u"/Docs/cash_db.json"_s, u"/Docs/pos_device_db.json"_s}));
}

void TestCatalogue::fetchFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason"); // part of the logged reason
    QTest::newRow("no server configured") << u"unset"_s << u"no catalogue server is configured"_s;
    QTest::newRow("plain http refused") << u"http"_s << u"not an https address"_s;
    QTest::newRow("file missing") << u"404"_s << u"Not Found"_s;
    QTest::newRow("certificate of an untrusted CA") << u"untrusted"_s << u"certificate"_s;
    QTest::newRow("nobody listening") << u"closed"_s << u"refused"_s;
    QTest::newRow("not a catalogue") << u"garbage"_s << u"not usable"_s;
}

void TestCatalogue::fetchFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    if (setup != u"404")
        catalogue.server->serve(u"/Docs/cash_db.json"_s, setup == u"garbage" ? "[1,2]" : "{\"datecs\":[]}");
    if (setup == u"unset")
        qunsetenv("QUILLMARSH_CATALOGUE_URL");
    if (setup == u"http")
        qputenv("QUILLMARSH_CATALOGUE_URL", "http://127.0.0.1:1");
    QTemporaryDir other;
    if (setup == u"untrusted") {
        const auto stranger = TestCertificates::create(other.path());
        QVERIFY(stranger);
        qputenv("QUILLMARSH_CA_FILE", stranger->caFile.toLocal8Bit());
    }
    if (setup == u"closed")
        catalogue.server.reset();

    ConsoleCapture console;
    QCOMPARE(awaitTask(CatalogueClient::fetchEditorCatalogue(u"serial"_s)), std::nullopt);
    QCOMPARE(console.lines.size(), 1);
    QVERIFY2(console.lines.first().startsWith(u"[App] Model catalogue /Docs/cash_db.json not "_s), qPrintable(console.lines.first()));
    QVERIFY2(console.lines.first().contains(reason, Qt::CaseInsensitive), qPrintable(console.lines.first()));
}

void TestCatalogue::slowServerTimesOut()
{
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.server->stall(u"/Docs/cash_db.json"_s);
    QElapsedTimer clock;
    clock.start();
    try {
        awaitTask(CatalogueClient::fetch(u"/Docs/cash_db.json"_s, 300ms));
        QFAIL("a stalled answer was taken");
    } catch (const CatalogueError &error) {
        QCOMPARE(error.text(), u"no answer within 0.3 s"_s);
    }
    QVERIFY(clock.elapsed() >= 250); // a coarse timer may fire a little early
    QCOMPARE(catalogue.server->requests(), QStringList{u"/Docs/cash_db.json"_s});
}

namespace {

qint64 storeDevice(const DatabaseService &db, const QString &serial, const QString &modelId, const QVariant &name,
                   const QVariant &image = {}, const QVariant &images = {})
{
    db.insertDevice({{u"serial_id"_s, serial}, {u"device_type"_s, u"serial"_s}, {u"model_id"_s, modelId},
                     {u"model_name"_s, name}, {u"model_image"_s, image}, {u"model_images"_s, images},
                     {u"is_active"_s, true}});
    for (const DeviceRecord &device : db.loadAllDevices())
        if (device.value(u"serial_id"_s) == serial)
            return device.value(u"id"_s).toLongLong();
    return -1;
}

DeviceRecord storedDevice(const DatabaseService &db, const QString &serial)
{
    for (const DeviceRecord &device : db.loadAllDevices())
        if (device.value(u"serial_id"_s) == serial)
            return device;
    return {};
}

QVariantList modelColumns(const DeviceRecord &device)
{
    return {device.value(u"model_name"_s), device.value(u"model_image"_s), device.value(u"model_images"_s)};
}

} // namespace

void TestCatalogue::syncUpdatesStoredModels()
{
    TempEnvironment env;
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    catalogue.server->serve(u"/Docs/cash_db.json"_s,
                            "{\"datecs\": [{\"id\": \"fp700\", \"name\": \"FP-700MX\", \"image\": \"https://img/fp.png\"},"
                            "            {\"id\": \"shared\", \"name\": \"fiscal twin\"}],"
                            " \"tremol\": [{\"id\": \"m20\", \"name\": \"M20\","
                            "              \"images\": [\"https://img/1.png\", \"https://img/2.png\"]},"
                            "            {\"id\": \"same\", \"name\": \"Same\", \"image\": \"https://img/s.png\"},"
                            "            {\"id\": \"bare\", \"name\": \"Bare\"}]}");
    catalogue.server->serve(u"/Docs/pos_device_db.json"_s,
                            "{\"dsk\": [{\"id\": \"shared\", \"name\": \"Pay terminal twin\", \"image\": \"\"}]}");

    DatabaseService db(u"shop.example"_s);
    DatabaseService otherDomain(u"elsewhere.example"_s);
    storeDevice(db, u"a"_s, u"fp700"_s, u"old name"_s);
    storeDevice(db, u"b"_s, u"m20"_s, u"M20"_s, u"https://img/1.png"_s);
    storeDevice(db, u"c"_s, u"shared"_s, QVariant());
    storeDevice(db, u"d"_s, u"same"_s, u"Same"_s, u"https://img/s.png"_s, QString::fromUtf8("[\"https://img/s.png\"]"));
    storeDevice(db, u"e"_s, u"unknown"_s, u"Kept"_s, u"https://img/k.png"_s, u"[]"_s);
    storeDevice(db, u"f"_s, u"bare"_s, u"Bare"_s, QVariant(), u"[]"_s); // as the editor saves it
    storeDevice(otherDomain, u"x"_s, u"fp700"_s, u"not mine"_s);

    ConsoleCapture console;
    QVERIFY(awaitTask(ModelDataSync::run(db)));

    QCOMPARE(modelColumns(storedDevice(db, u"a"_s)),
             (QVariantList{u"FP-700MX"_s, u"https://img/fp.png"_s, QString::fromUtf8("[\"https://img/fp.png\"]")}));
    QCOMPARE(modelColumns(storedDevice(db, u"b"_s)),
             (QVariantList{u"M20"_s, QVariant(), QString::fromUtf8("[\"https://img/1.png\",\"https://img/2.png\"]")}));
    QCOMPARE(modelColumns(storedDevice(db, u"c"_s)), (QVariantList{u"Pay terminal twin"_s, QVariant(), QVariant()}));
    QCOMPARE(modelColumns(storedDevice(db, u"e"_s)),
             (QVariantList{u"Kept"_s, u"https://img/k.png"_s, u"[]"_s}));
    QCOMPARE(modelColumns(storedDevice(db, u"f"_s)), (QVariantList{u"Bare"_s, QVariant(), QVariant()}));
    QCOMPARE(modelColumns(storedDevice(otherDomain, u"x"_s)), (QVariantList{u"not mine"_s, QVariant(), QVariant()}));
    QCOMPARE(console.lines, (QStringList{u"[Sync] Updated model data for a"_s, u"[Sync] Updated model data for b"_s,
                                         u"[Sync] Updated model data for c"_s, u"[Sync] Updated model data for f"_s}));

    // A second run finds everything current.
    console.lines.clear();
    QVERIFY(!awaitTask(ModelDataSync::run(db)));
    QVERIFY(console.lines.isEmpty());
}

void TestCatalogue::syncSkipsUnreachableAndBrokenFiles()
{
    TempEnvironment env;
    CatalogueServer catalogue;
    QVERIFY(catalogue.start());
    // The fiscal file is missing; the pay-terminal file breaks after its first vendor (vendors are
    // read in key order).
    catalogue.server->serve(u"/Docs/pos_device_db.json"_s,
                            "{\"dsk\": [{\"id\": \"v200\", \"name\": \"V200T\"}, {\"name\": \"no id\"},"
                            "         {\"id\": \"v240\", \"name\": \"V240\"}],"
                            " \"verifone\": {\"id\": \"bp\", \"name\": \"BluePad\"},"
                            " \"zz\": [{\"id\": \"late\", \"name\": \"never read\"}]}");

    DatabaseService db(u"shop.example"_s);
    storeDevice(db, u"a"_s, u"v200"_s, u"old"_s);
    storeDevice(db, u"b"_s, u"v240"_s, u"old"_s);
    storeDevice(db, u"c"_s, u"bp"_s, u"old"_s);
    storeDevice(db, u"d"_s, u"late"_s, u"old"_s);

    ConsoleCapture console;
    QVERIFY(awaitTask(ModelDataSync::run(db)));
    QCOMPARE(storedDevice(db, u"a"_s).value(u"model_name"_s), u"V200T"_s);
    QCOMPARE(storedDevice(db, u"b"_s).value(u"model_name"_s), u"V240"_s);
    QCOMPARE(storedDevice(db, u"c"_s).value(u"model_name"_s), u"old"_s);
    QCOMPARE(storedDevice(db, u"d"_s).value(u"model_name"_s), u"old"_s);
    QCOMPARE(console.lines.size(), 4);
    QVERIFY(console.lines.at(0).startsWith(u"[Sync] Failed to fetch %1: "_s.arg(catalogue.urlOf("/Docs/cash_db.json"))));
    QVERIFY(console.lines.at(1).startsWith(u"[Sync] Read %1 up to a broken value"_s.arg(catalogue.urlOf("/Docs/pos_device_db.json"))));
    QCOMPARE(console.lines.mid(2), (QStringList{u"[Sync] Updated model data for a"_s, u"[Sync] Updated model data for b"_s}));
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
