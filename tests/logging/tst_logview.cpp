#include "logging/LogListModel.h"
#include "logging/LogView.h"
#include "logging/LogViewerWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray lines(const QByteArray &tag, int from, int count)
{
    QByteArray text;
    for (int i = from; i < from + count; ++i)
        text += "2024-03-05T14:07:09.123 [" + tag + "] line " + QByteArray::number(i) + '\n';
    return text;
}
} // namespace

// The viewer's screen on a real file, driven through its widgets.
class TestLogView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void filterAndTagChips();
    void pauseThirtyLinesResume();
    void onlyADragSelectsAndHoldsBackNewLines();
    void overlongLineShowsItsCutMark();
    void raiseMarkerBringsWindowToFront();
    void ctrlWClosesTheViewer();

private:
    QString statusText(LogView &view) { return view.findChild<QLabel *>(QStringLiteral("statusText"))->text(); }
    QAbstractItemModel *rows(LogView &view) { return view.findChild<QListView *>(QStringLiteral("logList"))->model(); }
    QString placeholderText(LogView &view)
    {
        auto *body = view.findChild<QStackedWidget *>(QStringLiteral("logBody"));
        auto *label = view.findChild<QLabel *>(QStringLiteral("logPlaceholder"));
        return body->currentWidget() == label ? label->text() : QString();
    }

    std::unique_ptr<QTemporaryDir> dir;
    QString logFile;
    QString marker;
};

void TestLogView::init()
{
    dir = std::make_unique<QTemporaryDir>();
    logFile = dir->filePath(QStringLiteral("quillmarsh.log"));
    marker = dir->filePath(QStringLiteral("raise"));
}

void TestLogView::filterAndTagChips()
{
    LogView view(logFile, marker);
    view.resize(1040, 600);
    view.show();
    QCOMPARE(placeholderText(view), QStringLiteral("Waiting for the first line…"));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("logPath"))->text(), logFile);
    auto *copy = view.findChild<QToolButton *>(QStringLiteral("copyButton"));
    QVERIFY(!copy->isEnabled());
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("tagChips"))->isHidden());

    append(logFile, lines("Socket", 0, 3) + lines("Edi", 0, 2) + lines("App", 0, 1) + "no stamp at all\n");
    QTRY_COMPARE(rows(view)->rowCount(), 7);
    QCOMPARE(statusText(view), QStringLiteral("7 shown · 7 held"));
    QVERIFY(copy->isEnabled());

    // One chip per tag, sorted by name, all on.
    QWidget *chipRow = view.findChild<QWidget *>(QStringLiteral("tagChips"));
    QVERIFY(chipRow->isVisible());
    QStringList chipNames;
    QList<QToolButton *> chips = chipRow->findChildren<QToolButton *>();
    std::sort(chips.begin(), chips.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    for (QToolButton *chip : chips) {
        chipNames.append(chip->text());
        QVERIFY(chip->isChecked());
    }
    QCOMPARE(chipNames, (QStringList{QStringLiteral("App"), QStringLiteral("Edi"), QStringLiteral("Socket")}));
    QVERIFY(chips.last()->styleSheet().contains(QStringLiteral("#7dd3fc")));

    // Tapping a chip hides its tag; the untagged line stays.
    auto *socketChip = chipRow->findChild<QToolButton *>(QStringLiteral("tagChip_Socket"));
    QTest::mouseClick(socketChip, Qt::LeftButton);
    QVERIFY(!socketChip->isChecked());
    QCOMPARE(rows(view)->rowCount(), 4);
    QCOMPARE(statusText(view), QStringLiteral("4 shown · 7 held"));
    for (int row = 0; row < rows(view)->rowCount(); ++row)
        QVERIFY(!rows(view)->index(row, 0).data().toString().contains(QStringLiteral("[Socket]")));

    // Typing filters at once, in lower case.
    auto *filter = view.findChild<QLineEdit *>(QStringLiteral("filterField"));
    QCOMPARE(filter->placeholderText(), QStringLiteral("Filter…"));
    QTest::keyClicks(filter, QStringLiteral("EDI] LINE 1"));
    QCOMPARE(rows(view)->rowCount(), 1);
    QCOMPARE(rows(view)->index(0, 0).data().toString(), QStringLiteral("14:07:09.123  [Edi] line 1"));

    // A hidden tag stays hidden while the filter matches only it.
    filter->setText(QStringLiteral("socket"));
    QCOMPARE(rows(view)->rowCount(), 0);
    QCOMPARE(placeholderText(view), QStringLiteral("Nothing matches the filter."));
    QVERIFY(!copy->isEnabled());
    QTest::mouseClick(socketChip, Qt::LeftButton);
    QCOMPARE(rows(view)->rowCount(), 3);

    // Copy puts what is shown on the clipboard and says how much.
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("14:07:09.123  [Socket] line 0\n14:07:09.123  [Socket] line 1\n14:07:09.123  [Socket] line 2"));
    auto *notice = view.findChild<QLabel *>(QStringLiteral("copyNotice"));
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("3 lines copied"));
    QTRY_VERIFY(!notice->isVisible());

    // The clear button of the field empties the filter; Clear empties the view, not the file.
    filter->clear();
    QCOMPARE(rows(view)->rowCount(), 7);
    const qint64 fileSize = QFileInfo(logFile).size();
    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("clearButton")), Qt::LeftButton);
    QCOMPARE(rows(view)->rowCount(), 0);
    QCOMPARE(placeholderText(view), QStringLiteral("Waiting for the first line…"));
    QVERIFY(chipRow->isHidden());
    QCOMPARE(QFileInfo(logFile).size(), fileSize);
}

void TestLogView::pauseThirtyLinesResume()
{
    LogView view(logFile, marker);
    view.resize(800, 300);
    view.show();
    append(logFile, lines("Socket", 0, 100));
    QTRY_COMPARE(rows(view)->rowCount(), 100);
    auto *list = view.findChild<QListView *>(QStringLiteral("logList"));
    QScrollBar *scroll = list->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());

    auto *pause = view.findChild<QToolButton *>(QStringLiteral("pauseButton"));
    QCOMPARE(pause->toolTip(), QStringLiteral("Pause — nothing is lost"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->toolTip(), QStringLiteral("Resume (0 waiting)"));
    QCOMPARE(statusText(view), QStringLiteral("100 shown · 100 held · PAUSED"));

    append(logFile, lines("Socket", 100, 30));
    QTRY_COMPARE(pause->toolTip(), QStringLiteral("Resume (30 waiting)"));
    QCOMPARE(statusText(view), QStringLiteral("100 shown · 100 held · PAUSED (30 waiting)"));
    QCOMPARE(rows(view)->rowCount(), 100);

    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(rows(view)->rowCount(), 130);
    QCOMPARE(rows(view)->index(129, 0).data().toString(), QStringLiteral("14:07:09.123  [Socket] line 129"));
    QCOMPARE(pause->toolTip(), QStringLiteral("Pause — nothing is lost"));
    QCOMPARE(statusText(view), QStringLiteral("130 shown · 130 held"));
    QTRY_COMPARE(scroll->value(), scroll->maximum());

    // Not following: new lines do not move the list.
    auto *follow = view.findChild<QToolButton *>(QStringLiteral("followButton"));
    QCOMPARE(follow->toolTip(), QStringLiteral("Following the tail"));
    QTest::mouseClick(follow, Qt::LeftButton);
    QCOMPARE(follow->toolTip(), QStringLiteral("Not following"));
    scroll->setValue(0);
    append(logFile, lines("Socket", 130, 10));
    QTRY_COMPARE(rows(view)->rowCount(), 140);
    QCOMPARE(scroll->value(), 0);
    QTest::mouseClick(follow, Qt::LeftButton);
    QTRY_COMPARE(scroll->value(), scroll->maximum());
}

void TestLogView::onlyADragSelectsAndHoldsBackNewLines()
{
    LogView view(logFile, marker);
    view.resize(800, 300);
    view.show();
    append(logFile, lines("Socket", 0, 5));
    QTRY_COMPARE(rows(view)->rowCount(), 5);

    auto *list = view.findChild<QListView *>(QStringLiteral("logList"));
    QWidget *area = list->viewport();
    auto centre = [&](int row) { return list->visualRect(rows(view)->index(row, 0)).center(); };
    auto selectedRows = [&] {
        QList<int> selected;
        for (const QModelIndex &index : list->selectionModel()->selectedIndexes())
            selected.append(index.row());
        std::sort(selected.begin(), selected.end());
        return selected;
    };

    // A plain click, a double click and the cursor keys select nothing: new lines keep coming.
    QTest::mouseClick(area, Qt::LeftButton, {}, centre(1));
    QTest::mouseDClick(area, Qt::LeftButton, {}, centre(2));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(selectedRows().isEmpty());
    QCOMPARE(statusText(view), QStringLiteral("5 shown · 5 held"));
    append(logFile, lines("Socket", 5, 2));
    QTRY_COMPARE(rows(view)->rowCount(), 7);
    QCOMPARE(statusText(view), QStringLiteral("7 shown · 7 held"));

    // Dragging from line 1 over to line 3 selects the three; new lines wait.
    QTest::mousePress(area, Qt::LeftButton, {}, centre(1));
    QTest::mouseMove(area, centre(2));
    QTest::mouseMove(area, centre(3));
    QTest::mouseRelease(area, Qt::LeftButton, {}, centre(3));
    QCOMPARE(selectedRows(), (QList<int>{1, 2, 3}));
    QCOMPARE(statusText(view), QStringLiteral("7 shown · 7 held · SELECTING — new lines wait"));
    append(logFile, lines("Socket", 7, 4));
    QTRY_COMPARE(statusText(view), QStringLiteral("7 shown · 7 held · SELECTING — new lines wait (4 waiting)"));
    QCOMPARE(rows(view)->rowCount(), 7);

    // Ctrl+C copies the selection, which the waiting lines left alone.
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("14:07:09.123  [Socket] line 1\n"
                                                               "14:07:09.123  [Socket] line 2\n"
                                                               "14:07:09.123  [Socket] line 3"));

    // Esc drops the selection and the waiting lines come in.
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(selectedRows().isEmpty());
    QCOMPARE(rows(view)->rowCount(), 11);
    QCOMPARE(statusText(view), QStringLiteral("11 shown · 11 held"));

    // Upwards works the same; a plain click afterwards drops the selection too.
    QTest::mousePress(area, Qt::LeftButton, {}, centre(4));
    QTest::mouseMove(area, centre(2));
    QTest::mouseRelease(area, Qt::LeftButton, {}, centre(2));
    QCOMPARE(selectedRows(), (QList<int>{2, 3, 4}));
    append(logFile, lines("Socket", 11, 1));
    QTRY_COMPARE(statusText(view), QStringLiteral("11 shown · 11 held · SELECTING — new lines wait (1 waiting)"));
    QTest::mouseClick(area, Qt::LeftButton, {}, centre(0));
    QVERIFY(selectedRows().isEmpty());
    QCOMPARE(rows(view)->rowCount(), 12);
    QCOMPARE(statusText(view), QStringLiteral("12 shown · 12 held"));
}

void TestLogView::overlongLineShowsItsCutMark()
{
    LogView view(logFile, marker);
    view.resize(800, 300);
    view.show();
    append(logFile, "2024-03-05T14:07:09.123 [App] " + QByteArray(300000, 'x') + '\n');
    QTRY_COMPARE(rows(view)->rowCount(), 1);
    const QString text = rows(view)->index(0, 0).data(LogListModel::TextRole).toString();
    const qsizetype cutAt = rows(view)->index(0, 0).data(LogListModel::CutAtRole).toLongLong();
    QVERIFY(text.size() < 70000);
    QVERIFY(cutAt > 60000);
    QCOMPARE(text.mid(cutAt), QStringLiteral("… (%1 characters left out)").arg(300000 - (cutAt - 6)));
}

void TestLogView::raiseMarkerBringsWindowToFront()
{
    LogViewerWindow window(logFile, marker);
    window.prepare();
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillmarsh App — Logs"));
    QCOMPARE(window.size(), QSize(1040, 660));
    QCOMPARE(window.minimumSize(), QSize(560, 320));
    window.showMinimized();
    QVERIFY(window.isMinimized());

    append(marker, "4242");
    QTRY_VERIFY(!QFile::exists(marker));
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());

    // The close button ends the viewer through its owner's handler.
    int closes = 0;
    window.onCloseRequested = [&closes] { ++closes; };
    QVERIFY(!window.close());
    QCOMPARE(closes, 1);
    QVERIFY(window.isVisible());
}

void TestLogView::ctrlWClosesTheViewer()
{
    LogViewerWindow window(logFile, marker);
    window.prepare();
    int closes = 0;
    window.onCloseRequested = [&closes] { ++closes; };
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closes, 1);
    // Other keys with Ctrl do not close it.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(closes, 1);
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
