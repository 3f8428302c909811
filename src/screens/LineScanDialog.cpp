#include "screens/LineScanDialog.h"

#include "links/MacBluetoothRfcomm.h"
#include "ui/DialogHeading.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using NextAnswer = std::function<std::optional<ProbeResult>(const QStringList &, const QSet<QString> &)>;

NextAnswer &nextAnswer()
{
    static NextAnswer answer;
    return answer;
}

QFont smaller(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 0.88);
    return font;
}

QLabel *textLabel(const QString &name, QWidget *parent, bool small)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (small)
        label->setFont(smaller(label->font()));
    return label;
}

} // namespace

QString LineScanDialog::protocolLabel(const QString &protocol)
{
    static const QHash<QString, QString> labels{{u"datecs"_s, u"Datecs (classic)"_s},
                                                {u"datecsX"_s, u"Datecs X/XM"_s},
                                                {u"tremol"_s, u"Tremol"_s},
                                                {u"pay_terminal"_s, u"Pay Terminal"_s},
                                                {u"printec"_s, u"Printec ECR (DSK)"_s}};
    return labels.value(protocol, protocol);
}

QString LineScanDialog::lineLabel(const QString &line) { return MacBluetoothRfcomm::label(line); }

QString LineScanDialog::stepText(const ProbeStep &step)
{
    return u"%1  ·  %2  ·  %3    %4/%5"_s.arg(lineLabel(step.port))
        .arg(step.baudRate)
        .arg(protocolLabel(step.protocol))
        .arg(step.index + 1)
        .arg(step.total);
}

void LineScanDialog::setNextAnswer(NextAnswer answer) { nextAnswer() = std::move(answer); }

LineScanDialog::LineScanDialog(QStringList lines, QSet<QString> leaveOut, ProberTimings timings, QWidget *parent)
    : QDialog(parent), lines(std::move(lines)), leaveOut(std::move(leaveOut)), timings(timings)
{
    setObjectName(u"lineScanDialog"_s);
    setWindowTitle(u"Scan serial lines"_s);
    setWindowIcon(MaterialIcons::icon(u"search"_s));
    setModal(true);

    auto *content = new QWidget(this);
    content->setFixedWidth(contentWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::buttonGap);
    layout->addLayout(dialogHeading(u"search"_s, u"Scan serial lines"_s, content));
    layout->addSpacing(Metrics::fieldGap);

    progress = new QProgressBar(content);
    progress->setObjectName(u"scanProgress"_s);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    layout->addWidget(progress);
    stepLabel = textLabel(u"stepText"_s, content, true);
    stepLabel->setWordWrap(false);
    layout->addWidget(stepLabel);
    stoppedLabel = textLabel(u"stoppedText"_s, content, false);
    stoppedLabel->setText(u"Stopped."_s);
    layout->addWidget(stoppedLabel);
    emptyLabel = textLabel(u"emptyText"_s, content, false);
    emptyLabel->setText(u"No devices answered on any free serial line."_s);
    layout->addWidget(emptyLabel);

    resultsBox = new QWidget(content);
    resultsBox->setObjectName(u"resultRows"_s);
    resultsLayout = new QVBoxLayout(resultsBox);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(4);
    layout->addWidget(resultsBox);

    skippedLabel = textLabel(u"skippedText"_s, content, true);
    skippedLabel->setText(u"%1 line(s) skipped — already in use."_s.arg(this->leaveOut.size()));
    skippedLabel->setVisible(!this->leaveOut.isEmpty());
    layout->addWidget(skippedLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Metrics::buttonGap);
    buttons->addStretch(1);
    stopButton = new QPushButton(MaterialIcons::icon(u"stop"_s), u"Stop"_s, this);
    stopButton->setObjectName(u"stopButton"_s);
    rescanButton = new QPushButton(MaterialIcons::icon(u"refresh"_s), u"Rescan"_s, this);
    rescanButton->setObjectName(u"rescanButton"_s);
    closeButton = new QPushButton(u"Close"_s, this);
    closeButton->setObjectName(u"closeButton"_s);
    for (QPushButton *button : {stopButton, rescanButton, closeButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    connect(stopButton, &QPushButton::clicked, this, &LineScanDialog::_stop);
    connect(rescanButton, &QPushButton::clicked, this, [this] {
        if (!scanning)
            _start();
    });
    connect(closeButton, &QPushButton::clicked, this, &LineScanDialog::reject);

    auto *outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    outer->setSpacing(Metrics::groupGap);
    outer->addWidget(content);
    outer->addLayout(buttons);

    _start();
}

LineScanDialog::~LineScanDialog()
{
    // The prober goes with the dialog (it is its child) and closes its line on the way.
    ++generation;
    if (prober)
        prober->stop();
}

void LineScanDialog::_start()
{
    if (prober) {
        prober->stop();
        prober->deleteLater();
    }
    const int run = ++generation;
    prober = new DeviceProber(timings, this);
    found.clear();
    // The rows of the last run go; one of them may be running its own click handler.
    while (QLayoutItem *item = resultsLayout->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    step.reset();
    scanning = true;
    stopped = false;
    _render();
    // The first frame shows "Starting…"; the first line opens right after it.
    QTimer::singleShot(0, prober, [this, run, probing = prober.data()] { _run(probing, run); });
}

QCoro::Task<> LineScanDialog::_run(DeviceProber *probing, int run)
{
    QPointer<LineScanDialog> self(this);
    auto onFound = [self, run](const ProbeResult &result) {
        if (!self || self->generation != run)
            return;
        self->found.append(result);
        self->resultsLayout->addWidget(self->_resultRow(result));
        self->_render();
    };
    auto onStep = [self, run](const ProbeStep &next) {
        if (!self || self->generation != run)
            return;
        self->step = next;
        self->_render();
    };
    QCoro::Task<QList<ProbeResult>> scan = probing->scan(lines, leaveOut, onFound, onStep);
    co_await scan;
    if (self)
        self->_finish(run);
}

void LineScanDialog::_finish(int run)
{
    if (run != generation)
        return;
    scanning = false;
    _render();
    Q_EMIT scanEnded();
    if (choice)
        accept();
}

void LineScanDialog::_stop()
{
    if (!scanning || !prober)
        return;
    stopped = true;
    prober->stop();
    _render();
}

void LineScanDialog::_add(const ProbeResult &result)
{
    if (!result.recognised())
        return;
    choice = result;
    if (scanning) {
        // Closes once the scan has wound up and its line is closed.
        _stop();
        return;
    }
    accept();
}

void LineScanDialog::reject()
{
    if (scanning)
        return;
    QDialog::reject();
}

QWidget *LineScanDialog::_resultRow(const ProbeResult &result)
{
    auto *row = new QWidget(resultsBox);
    row->setObjectName(u"resultRow"_s);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(6, 4, 6, 4);
    auto *icon = new QLabel(row);
    icon->setObjectName(u"resultIcon"_s);
    const bool recognised = result.recognised();
    icon->setPixmap(recognised ? MaterialIcons::pixmap(u"check_circle"_s, 24, statusOk())
                               : MaterialIcons::pixmap(u"help"_s, 24, statusWarning()));
    rowLayout->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = textLabel(u"resultTitle"_s, row, false);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *subtitle = textLabel(u"resultSubtitle"_s, row, true);
    const QString protocol = protocolLabel(result.protocol.value_or(QString()));
    if (recognised) {
        title->setText(*result.modelName);
        subtitle->setText(MacBluetoothRfcomm::isPort(result.port)
                              ? u"%1  ·  %2"_s.arg(lineLabel(result.port), protocol)
                              : u"%1  ·  %2 baud  ·  %3"_s.arg(result.port).arg(result.baudRate).arg(protocol));
    } else {
        title->setText(u"Something on %1"_s.arg(lineLabel(result.port)));
        subtitle->setText(u"answered at %1 baud but was not recognised (wrong protocol, or unsupported device)"_s.arg(
            result.baudRate));
    }
    texts->addWidget(title);
    texts->addWidget(subtitle);
    rowLayout->addLayout(texts, 1);

    if (recognised) {
        auto *add = new QPushButton(MaterialIcons::icon(u"add"_s), u"Add"_s, row);
        add->setObjectName(u"addButton"_s);
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this, result] { _add(result); });
        rowLayout->addWidget(add, 0, Qt::AlignVCenter);
    }
    return row;
}

void LineScanDialog::_render()
{
    progress->setVisible(scanning);
    stepLabel->setVisible(scanning);
    if (scanning) {
        if (!step) {
            progress->setRange(0, 0); // busy until the first attempt
            stepLabel->setText(u"Starting…"_s);
        } else {
            const int total = std::max(step->total, 0);
            progress->setRange(0, std::max(total, 1));
            progress->setValue(total == 0 ? 1 : std::min(step->index, total));
            const QString text = stepText(*step);
            stepLabel->setText(stepLabel->fontMetrics().elidedText(text, Qt::ElideRight, contentWidth));
            stepLabel->setToolTip(text);
        }
    }
    stoppedLabel->setVisible(!scanning && stopped);
    emptyLabel->setVisible(!scanning && found.isEmpty());

    resultsBox->setVisible(!found.isEmpty());

    stopButton->setVisible(scanning);
    stopButton->setEnabled(scanning && !stopped);
    rescanButton->setVisible(!scanning);
    closeButton->setVisible(!scanning);
}

std::optional<ProbeResult> showLineScanDialog(QWidget *parent, const QStringList &lines, const QSet<QString> &leaveOut)
{
    if (auto answer = std::exchange(nextAnswer(), nullptr))
        return answer(lines, leaveOut);
    // On the heap: the parent may go while the dialog runs, and takes the dialog with it.
    QPointer<LineScanDialog> dialog = new LineScanDialog(lines, leaveOut, ProberTimings{}, parent);
    dialog->exec();
    if (!dialog)
        return std::nullopt;
    const std::optional<ProbeResult> chosen = dialog->chosen();
    delete dialog.data();
    return chosen;
}
