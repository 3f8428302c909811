#include "common/CommandResultJson.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The members of a Command result as they go out to the service.
class TestCommandResultJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memberOrder_data();
    void memberOrder();
};

void TestCommandResultJson::memberOrder_data()
{
    QTest::addColumn<QVariantMap>("result");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("device reply")
        << QVariantMap{{u"vendor"_s, u"datecs"_s}, {u"serial"_s, u"S1"_s},          {u"message"_s, u"ok"_s},
                       {u"status_bytes"_s, QVariantList{128, 0}}, {u"status"_s, u"OK"_s}, {u"answer"_s, QVariantList{49, 9}},
                       {u"protocol"_s, 1.1}}
        << QByteArray(R"({"protocol":1.1,"answer":[49,9],"status":"OK","status_bytes":[128,0],"message":"ok",)"
                      R"("serial":"S1","vendor":"datecs"})");
    QTest::newRow("getFile with its extra members, no vendor")
        << QVariantMap{{u"protocol"_s, 1.1},         {u"answer"_s, u"aGVsbG8="_s},   {u"status"_s, u"OK"_s},
                       {u"status_bytes"_s, QVariantList()}, {u"message"_s, u"ok"_s}, {u"serial"_s, u"S1"_s},
                       {u"file_path"_s, u"/s/a.txt"_s}, {u"file_name"_s, u"a.txt"_s}}
        << QByteArray(R"({"protocol":1.1,"answer":"aGVsbG8=","status":"OK","status_bytes":[],"message":"ok",)"
                      R"("serial":"S1","file_path":"/s/a.txt","file_name":"a.txt"})");
    QTest::newRow("members of nobody's list come last")
        << QVariantMap{{u"zeta"_s, 1}, {u"alpha"_s, u"x"_s}, {u"status"_s, u"ERROR"_s}, {u"vendor"_s, u""_s}}
        << QByteArray(R"({"status":"ERROR","vendor":"","alpha":"x","zeta":1})");
    QTest::newRow("empty") << QVariantMap() << QByteArray("{}");
}

void TestCommandResultJson::memberOrder()
{
    QFETCH(QVariantMap, result);
    QFETCH(QByteArray, json);
    QCOMPARE(CommandResultJson::write(result), json);
}

QTEST_GUILESS_MAIN(TestCommandResultJson)
#include "tst_commandresultjson.moc"
