#include "logging/LogView.h"

#include "logging/ShownPath.h"

#include "logging/LogLineDelegate.h"
#include "logging/LogListModel.h"
#include "logging/LogViewerIcons.h"
#include "logging/LogViewerLock.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor iconInk(0xCBD5E1);

QToolButton *actionButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString rgba(QColor colour, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(int(alpha * 255));
}
} // namespace

LogView::LogView(const QString &logFile, const QString &raiseMarker, const QString &startError, QWidget *parent)
    : QWidget(parent), logFile(logFile), raiseMarker(raiseMarker), startError(startError)
{
    setObjectName(QStringLiteral("logView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("logTitleBar"));
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(14, 8, 10, 8);
    _buildTitleRow(titleRow);
    layout->addWidget(titleBar);

    chipRow = new QWidget(this);
    chipRow->setObjectName(QStringLiteral("tagChips"));
    chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(14, 2, 14, 8);
    chipLayout->setSpacing(6);
    chipLayout->addStretch(1);
    chipRow->hide();
    layout->addWidget(chipRow);

    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    model = new LogListModel(&state, this);
    list = new QListView(this);
    list->setObjectName(QStringLiteral("logList"));
    list->setModel(model);
    list->setItemDelegate(new LogLineDelegate(mono, list));
    list->setUniformItemSizes(true);
    // Selected lines hold new ones back, so a plain click or a key must not select: only a drag
    // over the lines does (handled here, through the selection model).
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setFrameShape(QFrame::NoFrame);
    list->setMouseTracking(true);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogView::_selectionChanged);
    // The list lays its rows out late; while following, the end stays in view whenever it moves.
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (state.isFollowing() && !state.holdsBack())
            list->verticalScrollBar()->setValue(maximum);
    });

    // Ctrl+C copies the selected lines (the list alone would copy only the current one), Esc
    // drops the selection so that held-back lines come in.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);

    placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("logPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setWordWrap(true);
    placeholder->setTextInteractionFlags(Qt::TextSelectableByMouse);

    body = new QStackedWidget(this);
    body->setObjectName(QStringLiteral("logBody"));
    body->addWidget(list);
    body->addWidget(placeholder);
    layout->addWidget(body, 1);

    auto *statusBar = new QWidget(this);
    statusBar->setObjectName(QStringLiteral("logStatusBar"));
    auto *statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(14, 5, 14, 5);
    statusLabel = new QLabel(statusBar);
    statusLabel->setObjectName(QStringLiteral("statusText"));
    copyNotice = new QLabel(statusBar);
    copyNotice->setObjectName(QStringLiteral("copyNotice"));
    copyNotice->hide();
    pathLabel = new QLabel(statusBar);
    pathLabel->setObjectName(QStringLiteral("logPath"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(statusLabel);
    statusRow->addSpacing(16);
    statusRow->addWidget(copyNotice);
    statusRow->addStretch(1);
    statusRow->addWidget(pathLabel);
    layout->addWidget(statusBar);

    copyNoticeTimer = new QTimer(this);
    copyNoticeTimer->setSingleShot(true);
    copyNoticeTimer->setInterval(copyNoticeMs);
    connect(copyNoticeTimer, &QTimer::timeout, copyNotice, &QLabel::hide);

    tickTimer = new QTimer(this);
    tickTimer->setInterval(tickIntervalMs);
    connect(tickTimer, &QTimer::timeout, this, &LogView::_tick);

    setStyleSheet(QStringLiteral(
        "#logTitleBar { background: #1B1725; border-bottom: 1px solid #2A2438; }"
        "#logTitle { color: #EDE7F6; font-size: 15px; font-weight: 600; }"
        "#tagChips { background: #1B1725; }"
        "#logStatusBar { background: #1B1725; border-top: 1px solid #2A2438; }"
        "#statusText, #logPath { color: #94A3B8; }"
        "#copyNotice { color: #B39DDB; }"
        "#logPlaceholder { color: #64748B; font-size: 14px; }"
        "#filterField { background: #120F1A; border: 1px solid #2F2842; border-radius: 6px; padding: 4px 6px;"
        "  color: #E2E8F0; selection-background-color: #5E35B1; }"
        "#filterField:focus { border-color: #7E57C2; }"
        "#logList { background: #0F0C16; }"
        "QToolButton { border-radius: 6px; padding: 4px; }"
        "QToolButton:hover { background: #2A2438; }"));

    _refreshRows(false);
    _start();
}

LogView::~LogView() = default;

void LogView::_buildTitleRow(QHBoxLayout *row)
{
    auto *title = new QLabel(QStringLiteral("Logs"), this);
    title->setObjectName(QStringLiteral("logTitle"));
    row->addWidget(title);
    row->addSpacing(16);

    filterField = new QLineEdit(this);
    filterField->setObjectName(QStringLiteral("filterField"));
    filterField->setPlaceholderText(QStringLiteral("Filter…"));
    filterField->setClearButtonEnabled(true);
    filterField->addAction(LogViewerIcons::icon(LogViewerIcons::Kind::Search, QColor(0x94A3B8)),
                           QLineEdit::LeadingPosition);
    filterField->setMinimumWidth(220);
    filterField->setMaximumWidth(420);
    connect(filterField, &QLineEdit::textChanged, this, [this](const QString &text) {
        state.setFilter(text);
        _refreshRows(state.isFollowing());
    });
    row->addWidget(filterField, 1);
    row->addStretch(1);

    pauseButton = actionButton(QStringLiteral("pauseButton"), this);
    connect(pauseButton, &QToolButton::clicked, this, &LogView::_togglePause);
    followButton = actionButton(QStringLiteral("followButton"), this);
    connect(followButton, &QToolButton::clicked, this, &LogView::_toggleFollow);
    copyButton = actionButton(QStringLiteral("copyButton"), this);
    copyButton->setIcon(LogViewerIcons::icon(LogViewerIcons::Kind::Copy, iconInk));
    copyButton->setToolTip(QStringLiteral("Copy every line shown (Ctrl+C copies a selection)"));
    connect(copyButton, &QToolButton::clicked, this, &LogView::_copyShown);
    clearButton = actionButton(QStringLiteral("clearButton"), this);
    clearButton->setIcon(LogViewerIcons::icon(LogViewerIcons::Kind::Clear, iconInk));
    clearButton->setToolTip(QStringLiteral("Clear this view (the file is kept)"));
    connect(clearButton, &QToolButton::clicked, this, &LogView::_clear);
    for (QToolButton *button : {pauseButton, followButton, copyButton, clearButton})
        row->addWidget(button);
}

void LogView::_start()
{
    if (logFile.isEmpty()) {
        placeholder->setText(QStringLiteral("Cannot read the log file:\n%1").arg(startError));
        body->setCurrentWidget(placeholder);
        return;
    }
    tail = std::make_unique<LogTail>(logFile, std::max(LogViewState::maxKeptLines, LogViewState::maxHeldLines));
    pathLabel->setText(shownPath(logFile));
    pathLabel->setToolTip(QDir::toNativeSeparators(logFile));
    _tick();
    tickTimer->start();
}

void LogView::_tick()
{
    if (LogViewerLock::takeRaiseRequest(raiseMarker))
        _bringToFront();
    if (!tail)
        return;

    const QList<LogLine> lines = tail->read();
    const QString readError = tail->lastError();
    if (!readError.isEmpty() && state.keptCount() == 0) {
        placeholder->setText(QStringLiteral("Cannot read the log file:\n%1").arg(readError));
        body->setCurrentWidget(placeholder);
        return;
    }
    if (lines.isEmpty())
        return;
    if (state.holdsBack()) {
        state.addLines(lines);
        _refreshStatus();
        return;
    }
    state.addLines(lines);
    _refreshRows(state.isFollowing());
}

void LogView::_bringToFront()
{
    QWidget *top = window();
    top->setWindowState((top->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    top->show();
    top->raise();
    top->activateWindow();
}

void LogView::_togglePause()
{
    state.setPaused(!state.isPaused());
    if (!state.isPaused() && !state.isSelecting())
        state.drain();
    _refreshRows(!state.isPaused() && state.isFollowing());
}

void LogView::_toggleFollow()
{
    state.setFollowing(!state.isFollowing());
    _refreshStatus();
    if (state.isFollowing())
        _scrollToEnd();
}

void LogView::_copyShown()
{
    if (state.visibleCount() == 0)
        return;
    QApplication::clipboard()->setText(state.copyText());
    copyNotice->setText(QStringLiteral("%1 lines copied").arg(state.visibleCount()));
    copyNotice->show();
    copyNoticeTimer->start();
}

void LogView::_copySelection()
{
    QModelIndexList rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList text;
    for (const QModelIndex &row : rows)
        text.append(row.data().toString());
    QApplication::clipboard()->setText(text.join(QLatin1Char('\n')));
}

int LogView::_rowAt(QPoint position) const
{
    const int rows = model->rowCount();
    if (rows == 0)
        return -1;
    const QRect area = list->viewport()->rect();
    const QPoint inside(std::clamp(position.x(), area.left(), area.right()),
                        std::clamp(position.y(), area.top(), area.bottom()));
    const QModelIndex index = list->indexAt(inside);
    int row = index.isValid() ? index.row() : rows - 1;
    // Beyond the top or the bottom edge: one line further, so that a drag scrolls on.
    if (position.y() < area.top())
        row = std::max(0, row - 1);
    else if (position.y() > area.bottom())
        row = std::min(rows - 1, row + 1);
    return row;
}

bool LogView::_listMouseEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        break;
    default:
        return false;
    }
    auto *mouse = static_cast<QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton)
            return false;
        list->setFocus(Qt::MouseFocusReason);
        list->clearSelection();
        {
            const int row = _rowAt(mouse->position().toPoint());
            dragAnchor = row < 0 ? -1 : state.lineNumber(row);
        }
        pressPosition = mouse->position().toPoint();
        dragging = false;
        return true;
    case QEvent::MouseMove: {
        if (dragAnchor < 0 || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint position = mouse->position().toPoint();
        if (!dragging && (position - pressPosition).manhattanLength() < QApplication::startDragDistance())
            return true;
        dragging = true;
        const int row = _rowAt(position);
        if (row < 0)
            return true;
        // Lines may have come or gone since the press; the anchor is the line, not the row.
        const int anchorRow = int(std::min<qsizetype>(state.rowOfLine(dragAnchor), model->rowCount() - 1));
        const QModelIndex from = model->index(std::min(row, anchorRow), 0);
        const QModelIndex to = model->index(std::max(row, anchorRow), 0);
        list->selectionModel()->select(QItemSelection(from, to), QItemSelectionModel::ClearAndSelect);
        list->scrollTo(model->index(row, 0));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton)
            return false;
        dragAnchor = -1;
        dragging = false;
        return true;
    default:
        return false;
    }
}

bool LogView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list->viewport() && _listMouseEvent(event))
        return true;
    if (watched == list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy)) {
            _copySelection();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            list->clearSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogView::_clear()
{
    state.clear();
    _refreshRows(false);
}

void LogView::_selectionChanged()
{
    const bool selected = list->selectionModel()->hasSelection();
    if (selected == state.isSelecting())
        return;
    state.setSelecting(selected);
    if (selected) {
        _refreshStatus();
        return;
    }
    if (!state.isPaused() && state.heldCount() > 0) {
        state.drain();
        _refreshRows(state.isFollowing());
    } else {
        _refreshStatus();
        if (!state.isPaused() && state.isFollowing())
            _scrollToEnd();
    }
}

void LogView::_refreshRows(bool scrollToEnd)
{
    const int scrolled = list->verticalScrollBar()->value();
    model->refresh();
    // A reset drops the selection without telling its listeners.
    if (state.isSelecting())
        _selectionChanged();
    if (state.visibleCount() == 0) {
        placeholder->setText(state.emptyText());
        body->setCurrentWidget(placeholder);
    } else {
        body->setCurrentWidget(list);
        if (scrollToEnd) {
            _scrollToEnd();
        } else {
            list->doItemsLayout();
            list->verticalScrollBar()->setValue(scrolled);
        }
    }
    _refreshChips();
    _refreshStatus();
}

void LogView::_scrollToEnd()
{
    if (body->currentWidget() == list)
        list->scrollToBottom();
}

void LogView::_refreshChips()
{
    const QStringList tags = state.tags();
    if (tags == chipTags)
        return;
    chipTags = tags;
    while (chipLayout->count() > 1) {
        QLayoutItem *item = chipLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const QString &tag : tags) {
        const QColor colour = LogLineDelegate::tagColour(tag);
        auto *chip = new QToolButton(chipRow);
        chip->setObjectName(QStringLiteral("tagChip_") + tag);
        chip->setText(tag);
        chip->setCheckable(true);
        chip->setChecked(!state.isTagHidden(tag));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QToolButton { border-radius: 10px; padding: 2px 10px; font-size: 12px; }"
                                           "QToolButton:checked { color: %1; border: 1px solid %2; background: %3; }"
                                           "QToolButton:!checked { color: #475569; border: 1px solid #2A2438;"
                                           " background: transparent; }")
                                .arg(colour.name(), rgba(colour, 0.5), rgba(colour, 0.1)));
        connect(chip, &QToolButton::toggled, this, [this, tag](bool shown) {
            state.setTagHidden(tag, !shown);
            _refreshRows(state.isFollowing());
        });
        chipLayout->insertWidget(chipLayout->count() - 1, chip);
    }
    chipRow->setVisible(!tags.isEmpty());
}

void LogView::_refreshStatus()
{
    statusLabel->setText(state.statusText());
    pauseButton->setToolTip(state.pauseToolTip());
    followButton->setToolTip(state.followToolTip());
    copyButton->setEnabled(state.visibleCount() > 0);
    // Icons change only with their button's state, not with every tick.
    const int iconState = (state.isPaused() ? 1 : 0) | (state.isFollowing() ? 2 : 0);
    if (iconState == shownIconState)
        return;
    shownIconState = iconState;
    using LogViewerIcons::Kind;
    pauseButton->setIcon(LogViewerIcons::icon(state.isPaused() ? Kind::Play : Kind::Pause, iconInk));
    followButton->setIcon(
        LogViewerIcons::icon(state.isFollowing() ? Kind::FollowTail : Kind::NotFollowing, iconInk));
}
