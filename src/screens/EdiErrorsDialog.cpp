#include "screens/EdiErrorsDialog.h"

#include "logging/DebugPrint.h"
#include "ui/BusyIndicator.h"
#include "ui/DialogHeading.h"
#include "ui/Divider.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <exception>

using namespace Qt::StringLiterals;

namespace {
bool isRefusal(const QVariantMap &row) { return row.value(u"refused"_s).toLongLong() == 1; }
} // namespace

EdiErrorsDialog::EdiErrorsDialog(EdiErrorsSource source, QWidget *parent)
    : QDialog(parent), now([] { return QDateTime::currentDateTime(); }), source(std::move(source)),
      timer(new QTimer(this))
{
    setObjectName(u"ediErrorsDialog"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"EDI errors — %1"_s.arg(this->source.deviceName));
    resize(760, rowsHeight + 150);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    layout->addLayout(dialogHeading(u"error_outline"_s, windowTitle(), this));
    auto *area = new QWidget(this);
    area->setFixedHeight(rowsHeight);
    pages = new QStackedLayout(area);

    auto *busy = new QWidget(area);
    auto *busyLayout = new QVBoxLayout(busy);
    auto *indicator = new BusyIndicator(40, busy);
    indicator->setObjectName(u"ediErrorsLoading"_s);
    busyLayout->addWidget(indicator, 0, Qt::AlignCenter);
    pages->addWidget(busy);

    messageLabel = new QLabel(area);
    messageLabel->setObjectName(u"ediErrorsMessage"_s);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setTextFormat(Qt::PlainText);
    pages->addWidget(messageLabel);

    auto *scroll = new QScrollArea(area);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rowsHolder = new QWidget(scroll);
    rowsHolder->setObjectName(u"ediErrorRows"_s);
    rowsLayout = new QVBoxLayout(rowsHolder);
    rowsLayout->setContentsMargins(4, 4, 4, 4);
    scroll->setWidget(rowsHolder);
    pages->addWidget(scroll);
    layout->addWidget(area);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(Metrics::buttonGap);
    countLabel = new QLabel(this);
    countLabel->setObjectName(u"ediFailingCount"_s);
    actions->addWidget(countLabel);
    actions->addStretch(1);
    sendAgain = new QPushButton(MaterialIcons::icon(u"send"_s), u"Send again now"_s, this);
    sendAgain->setObjectName(u"ediSendAgain"_s);
    sendAgain->setAutoDefault(false);
    connect(sendAgain, &QPushButton::clicked, this, [this] {
        QCoro::Task<void> task = _sendAgain();
        Q_UNUSED(task);
    });
    actions->addWidget(sendAgain);
    auto *close = new QPushButton(u"Close"_s, this);
    close->setObjectName(u"ediClose"_s);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(close);
    layout->addLayout(actions);

    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &EdiErrorsDialog::_tick);
    timer->start();
    _redraw();
    // The first load after the dialog is up, so it shows the indicator meanwhile.
    QTimer::singleShot(0, this, &EdiErrorsDialog::_reload);
}

EdiErrorsDialog::~EdiErrorsDialog()
{
    timer->stop();
    Q_EMIT gone();
}

QString EdiErrorsDialog::_when(const QString &at)
{
    const QDateTime parsed = QDateTime::fromString(at, Qt::ISODate);
    if (!parsed.isValid())
        return at;
    return parsed.toString(u"dd.MM HH:mm:ss"_s);
}

QString EdiErrorsDialog::_where(const QVariantMap &row, const QString &root)
{
    const QString path = row.value(u"file_path"_s).toString();
    if (!root.isEmpty() && !path.isEmpty()) {
        const QString inside = QDir(root).relativeFilePath(path);
        if (!inside.startsWith(u".."_s) && !QDir::isAbsolutePath(inside) && inside != u"."_s)
            return inside;
    }
    const QString name = row.value(u"file_name"_s).toString();
    return name.isEmpty() ? path : name;
}

std::optional<QString> EdiErrorsDialog::_next(const std::optional<EdiNextAttempt> &next, const QDateTime &now)
{
    if (!next)
        return std::nullopt;
    if (next->exhausted)
        return u"no more automatic tries — edit it or Send again now"_s;
    if (!next->at)
        return std::nullopt;
    const QString clock = next->at->toString(u"HH:mm:ss"_s);
    const qint64 seconds = now.msecsTo(*next->at) / 1000;
    if (*next->at <= now || seconds <= 0)
        return u"next try %1 (now)"_s.arg(clock);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QString wait = h > 0 ? u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'))
                               : u"%1:%2"_s.arg(seconds / 60).arg(s, 2, 10, QChar(u'0'));
    return u"next try %1 (in %2)"_s.arg(clock, wait);
}

QString EdiErrorsDialog::copyText(const QVariantMap &row, const QString &root)
{
    return u"%1 — %2\n%3"_s.arg(_where(row, root), _when(row.value(u"at"_s).toString()),
                                row.value(u"message"_s).toString());
}

void EdiErrorsDialog::_tick()
{
    if (++ticks % 3 == 0)
        _reload();
    else
        _redraw();
}

void EdiErrorsDialog::_reload()
{
    std::optional<QString> failure;
    QList<QVariantMap> next;
    try {
        if (source.loadRows)
            next = source.loadRows();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    const bool rowsChanged = !loaded || failure != loadError || (!failure && next != rows);
    loaded = true;
    loadError = failure;
    if (!failure)
        rows = next;
    if (rowsChanged)
        _buildRows();
    _redraw();
}

void EdiErrorsDialog::_buildRows()
{
    nextLines.clear();
    while (QLayoutItem *item = rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (loadError) {
        messageLabel->setText(*loadError);
        pages->setCurrentIndex(1);
        return;
    }
    if (rows.isEmpty()) {
        messageLabel->setText(u"No errors."_s);
        pages->setCurrentIndex(1);
        return;
    }
    pages->setCurrentIndex(2);
    QSet<QString> pathsSeen;
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap &row = rows.at(i);
        if (i > 0)
            rowsLayout->addWidget(divider(rowsHolder));
        auto *entry = new QWidget(rowsHolder);
        entry->setObjectName(u"ediErrorRow"_s);
        auto *entryLayout = new QVBoxLayout(entry);
        entryLayout->setContentsMargins(4, 6, 4, 6);
        entryLayout->setSpacing(4);

        auto *head = new QHBoxLayout;
        auto *when = new QLabel(_when(row.value(u"at"_s).toString()), entry);
        when->setObjectName(u"ediWhen"_s);
        head->addWidget(when);
        const QString place = _where(row, source.root);
        auto *where = new QLabel(entry);
        where->setObjectName(u"ediWhere"_s);
        where->setTextFormat(Qt::PlainText);
        QFont bold = where->font();
        bold.setBold(true);
        where->setFont(bold);
        where->setText(QFontMetrics(bold).elidedText(place, Qt::ElideMiddle, 360));
        where->setToolTip(row.value(u"file_path"_s).toString());
        head->addWidget(where, 1);
        const int attempt = row.value(u"attempt"_s).toInt();
        const bool refused = isRefusal(row);
        auto *attempts = new QLabel(refused ? u"%1/%2"_s.arg(attempt).arg(source.maxRefusals) : u"#%1"_s.arg(attempt),
                                    entry);
        attempts->setObjectName(u"ediAttempt"_s);
        head->addWidget(attempts);
        auto *kind = new QLabel(refused ? u"refused"_s : u"not sent"_s, entry);
        kind->setObjectName(u"ediKind"_s);
        QPalette kindColours = kind->palette();
        kindColours.setColor(QPalette::WindowText, refused ? statusDanger() : statusWarning());
        kind->setPalette(kindColours);
        head->addWidget(kind);
        auto *copy = new QToolButton(entry);
        copy->setObjectName(u"ediCopy"_s);
        copy->setIcon(MaterialIcons::icon(u"content_copy"_s));
        copy->setToolTip(u"Copy"_s);
        copy->setAutoRaise(true);
        const QString text = copyText(row, source.root);
        connect(copy, &QToolButton::clicked, this, [text] { QApplication::clipboard()->setText(text); });
        head->addWidget(copy);
        entryLayout->addLayout(head);

        auto *message = new QLabel(row.value(u"message"_s).toString(), entry);
        message->setObjectName(u"ediMessage"_s);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        entryLayout->addWidget(message);

        // Only the newest row of a file says when it is tried next.
        const QString path = row.value(u"file_path"_s).toString();
        if (!pathsSeen.contains(path)) {
            pathsSeen.insert(path);
            auto *nextRow = new QWidget(entry);
            auto *nextLayout = new QHBoxLayout(nextRow);
            nextLayout->setContentsMargins(0, 0, 0, 0);
            auto *clock = new QLabel(nextRow);
            clock->setPixmap(MaterialIcons::pixmap(u"schedule"_s, 14, palette().color(QPalette::WindowText)));
            nextLayout->addWidget(clock);
            auto *line = new QLabel(nextRow);
            line->setObjectName(u"ediNext"_s);
            line->setProperty("path", path);
            QFont italic = line->font();
            italic.setItalic(true);
            line->setFont(italic);
            nextLayout->addWidget(line, 1);
            entryLayout->addWidget(nextRow);
            nextLines.append({path, line});
        }
        rowsLayout->addWidget(entry);
    }
    rowsLayout->addStretch(1);
}

void EdiErrorsDialog::_redraw()
{
    const QDateTime at = now();
    for (const auto &[path, line] : std::as_const(nextLines)) {
        const std::optional<QString> text =
            _next(source.nextAttempt ? source.nextAttempt(path) : std::nullopt, at);
        line->setText(text.value_or(QString()));
        line->parentWidget()->setVisible(text.has_value());
    }
    const int failing = source.failingFiles ? source.failingFiles() : 0;
    countLabel->setVisible(failing > 0);
    countLabel->setText(u"%1 %2 still in the folder"_s.arg(failing).arg(failing == 1 ? u"file"_s : u"files"_s));
    sendAgain->setEnabled(failing > 0 && !sending);
}

QCoro::Task<void> EdiErrorsDialog::_sendAgain()
{
    if (sending || !source.retryNow)
        co_return;
    sending = true;
    _redraw();
    const QPointer<EdiErrorsDialog> self(this);
    // A copy: the dialog may close while the pass runs.
    const std::function<QCoro::Task<void>()> retry = source.retryNow;
    bool failed = false;
    try {
        QCoro::Task<void> pass = retry();
        co_await pass;
    } catch (const std::exception &error) {
        debugPrint(u"[Edi] sending the failing files again failed: %1"_s.arg(QString::fromUtf8(error.what())));
        failed = true;
    }
    if (!self || failed)
        co_return; // a failed send-again keeps the button disabled until the list is opened again
    sending = false;
    _reload();
}

QCoro::Task<void> showEdiErrorsDialog(QWidget *parent, EdiErrorsSource source)
{
    auto *dialog = new EdiErrorsDialog(std::move(source), parent);
    dialog->open();
    co_await qCoro(dialog, &EdiErrorsDialog::gone);
}
