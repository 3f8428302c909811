#include "common/CommandResultJson.h"
#include "common/OrderedJson.h"

#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;

// The members of a Command result as they go out to the service.
class TestCommandResultJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memberOrder_data();
    void memberOrder();
    void valuesAsQtWritesThem_data();
    void valuesAsQtWritesThem();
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

// Values are written without Qt's JSON writer where that is safe; the text must be what Qt's
// writer makes of the same value, byte for byte, escapes included.
void TestCommandResultJson::valuesAsQtWritesThem_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain text") << QVariant(u"FP-700MX,1.00"_s);
    QTest::newRow("empty text") << QVariant(u""_s);
    QTest::newRow("quote and backslash") << QVariant(u"a\"b\\c"_s);
    QTest::newRow("control characters") << QVariant(QString::fromUtf8("\t\n\r\b\f\x01\x1f end"));
    QTest::newRow("delete and Latin-1") << QVariant(QString::fromUtf8("\x7f \xc3\xa9 \xc2\xa0"));
    QTest::newRow("Cyrillic and line separator") << QVariant(QString::fromUtf8("\xd0\x9a\xd0\xb0\xd1\x81\xd0\xb0 \xe2\x80\xa8"));
    QTest::newRow("outside the BMP") << QVariant(QString::fromUtf8("\xf0\x9f\x96\xa8 printer"));
    QTest::newRow("lone high surrogate") << QVariant(QString(QChar(0xD83D)) + u"x"_s);
    QTest::newRow("lone low surrogate") << QVariant(u"x"_s + QString(QChar(0xDC00)));
    QTest::newRow("int") << QVariant(-42);
    QTest::newRow("uint") << QVariant(4000000000u);
    QTest::newRow("int64 extremes") << QVariant(QVariantList{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()});
    QTest::newRow("large unsigned") << QVariant(std::numeric_limits<quint64>::max());
    QTest::newRow("booleans") << QVariant(QVariantList{true, false});
    QTest::newRow("double") << QVariant(1.1);
    QTest::newRow("whole double") << QVariant(2.0);
    QTest::newRow("doubles written shortest") << QVariant(QVariantList{0.1 + 0.2, 1e20, 1e-7, -0.0, -2.5e300, 123456789.125});
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("nested lists") << QVariant(QVariantList{128, QVariantList{u"a\""_s, 0}, QVariantList()});
    QTest::newRow("string list") << QVariant(QStringList{u"a"_s, u"b\n"_s});
    QTest::newRow("map") << QVariant(QVariantMap{{u"k"_s, 1}});
    QTest::newRow("no value") << QVariant();
    QTest::newRow("byte array") << QVariant(QByteArray("\x01\xff"));
}

void TestCommandResultJson::valuesAsQtWritesThem()
{
    QFETCH(QVariant, value);
    QCOMPARE(OrderedJson::encodeVariant(value), OrderedJson::encodeValue(QJsonValue::fromVariant(value)));
    // Keys and string members go the same way.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        const QByteArray expected = "{" + OrderedJson::encodeValue(text) + ":" + OrderedJson::encodeValue(text) + "}";
        QCOMPARE(OrderedJson().add(text, QJsonValue(text)).toJson(), expected);
    }
}

QTEST_GUILESS_MAIN(TestCommandResultJson)
#include "tst_commandresultjson.moc"
