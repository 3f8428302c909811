#include "logging/ShownPath.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestShownPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shown_data();
    void shown();
};

void TestShownPath::shown_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("inside home") << u"/home/shop"_s << u"/home/shop/.local/share/quillmarsh/logs/quillmarsh.log"_s
                                 << u"~/.local/share/quillmarsh/logs/quillmarsh.log"_s;
    QTest::newRow("home with a trailing slash") << u"/home/shop/"_s << u"/home/shop/edi"_s << u"~/edi"_s;
    QTest::newRow("a sibling that shares the prefix") << u"/home/shop"_s << u"/home/shopkeeper/edi"_s
                                                      << u"/home/shopkeeper/edi"_s;
    QTest::newRow("outside home") << u"/home/shop"_s << u"/srv/edi"_s << u"/srv/edi"_s;
    QTest::newRow("home is the root") << u"/"_s << u"/srv/edi"_s << u"/srv/edi"_s;
}

void TestShownPath::shown()
{
    QFETCH(QString, home);
    QFETCH(QString, path);
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    const QString shown = shownPath(path);
    qputenv("HOME", saved);
    QTEST(shown, "expected");
}

QTEST_GUILESS_MAIN(TestShownPath)
#include "tst_shownpath.moc"
