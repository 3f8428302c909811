#include "edi/EdiFolderNotifications.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
void put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}
} // namespace

class TestEdiFolderNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsNamesThatCameWentOrWereReplaced_data();
    void reportsNamesThatCameWentOrWereReplaced();
    void missingFolderIsSkipped();
    void unwatchedBeforeSubscribedReportsNothing();
};

void TestEdiFolderNotifications::reportsNamesThatCameWentOrWereReplaced_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("reported"); // names, in any order

    QTest::newRow("created") << u"create"_s << QStringList{u"new.xml"_s};
    QTest::newRow("deleted") << u"delete"_s << QStringList{u"order.xml"_s};
    QTest::newRow("replaced by a move") << u"move over"_s << QStringList{u"order.xml"_s};
    QTest::newRow("rewritten in place") << u"rewrite"_s << QStringList{};
}

void TestEdiFolderNotifications::reportsNamesThatCameWentOrWereReplaced()
{
    QFETCH(QString, change);
    QFETCH(QStringList, reported);

    QTemporaryDir tmp;
    QTemporaryDir elsewhere; // on the same volume, outside the watched folder
    const QString root = tmp.path();
    put(root + u"/order.xml"_s, "<o/>");
    put(root + u"/marker"_s, "");
    EdiFolderNotifications notifications;
    QStringList seen;
    notifications.onReplaced = [&seen](const QString &path) { seen.append(path); };
    notifications.watch(u"dev-1"_s, root);
    QTRY_VERIFY(notifications.listening(u"dev-1"_s));

    if (change == u"create") {
        put(root + u"/new.xml"_s, "<n/>");
    } else if (change == u"delete") {
        QVERIFY(QFile::remove(root + u"/order.xml"_s));
    } else if (change == u"move over") {
        put(elsewhere.path() + u"/order.xml"_s, "<o2/>");
        QVERIFY(std::rename(QFile::encodeName(elsewhere.path() + u"/order.xml"_s).constData(),
                            QFile::encodeName(root + u"/order.xml"_s).constData())
                == 0);
    } else {
        put(root + u"/order.xml"_s, "<changed/>");
    }
    // A later change that is always reported closes the window in which the one above shows.
    QVERIFY(QFile::remove(root + u"/marker"_s));
    QTRY_VERIFY(seen.contains(root + u"/marker"_s));

    seen.removeAll(root + u"/marker"_s);
    QStringList expected;
    for (const QString &name : reported)
        expected.append(root + u'/' + name);
    seen.sort();
    expected.sort();
    QCOMPARE(seen, expected);
}

void TestEdiFolderNotifications::missingFolderIsSkipped()
{
    QTemporaryDir tmp;
    EdiFolderNotifications notifications;
    int reports = 0;
    notifications.onReplaced = [&reports](const QString &) { ++reports; };
    notifications.watch(u"gone"_s, tmp.path() + u"/missing"_s);
    notifications.watch(u"here"_s, tmp.path());
    QTRY_VERIFY(notifications.listening(u"here"_s));
    QVERIFY(!notifications.listening(u"gone"_s));
    // The folder made later is not subscribed to by itself (the owner watches it again at its
    // next start); the device whose folder is there is not held up by the other.
    QVERIFY(QDir().mkpath(tmp.path() + u"/missing"_s));
    QTRY_COMPARE(reports, 1); // the new folder's name in the watched one
    QVERIFY(!notifications.listening(u"gone"_s));
}

void TestEdiFolderNotifications::unwatchedBeforeSubscribedReportsNothing()
{
    QTemporaryDir tmp;
    auto notifications = std::make_unique<EdiFolderNotifications>();
    int reports = 0;
    notifications->onReplaced = [&reports](const QString &) { ++reports; };
    notifications->watch(u"dev-1"_s, tmp.path());
    notifications->unwatch(u"dev-1"_s);
    notifications->watch(u"dev-2"_s, tmp.path());
    QTRY_VERIFY(notifications->listening(u"dev-2"_s));
    QVERIFY(!notifications->listening(u"dev-1"_s));
    put(tmp.path() + u"/a.xml"_s, "<a/>");
    QTRY_COMPARE(reports, 1); // from dev-2's subscription only
    // Gone while a subscription is being made: the subscription ends with nobody to hand it to.
    notifications->watch(u"dev-3"_s, tmp.path());
    notifications.reset();
    EdiFolderNotifications later;
    QStringList seen;
    later.onReplaced = [&seen](const QString &path) { seen.append(path); };
    later.watch(u"dev-3"_s, tmp.path());
    QTRY_VERIFY(later.listening(u"dev-3"_s));
    put(tmp.path() + u"/b.xml"_s, "<b/>");
    QTRY_COMPARE(seen, QStringList{tmp.path() + u"/b.xml"_s});
    QCOMPARE(reports, 1);
}

QTEST_GUILESS_MAIN(TestEdiFolderNotifications)
#include "tst_edifoldernotifications.moc"
