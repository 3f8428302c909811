#include "screens/EdiProgressWindow.h"

#include "ui/MaterialIcons.h"
#include "ui/ThemeWidgets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
const QColor background(0x2B, 0x2D, 0x31);
const QColor green(0x3B, 0xA5, 0x5D);
const QColor red(0xED, 0x42, 0x45);
const QColor amber(0xFA, 0xA6, 0x1A);
const QColor linkColour(0xF2, 0x8B, 0x8D);
const QColor ink(0xF2, 0xF3, 0xF5);

QLabel *iconLabel(const QString &name, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(MaterialIcons::pixmap(name, 16, colour));
    label->setFixedSize(16, 16);
    return label;
}
} // namespace

// The batch's share of handled files, as a rounded bar.
class EdiProgressBar : public QWidget
{
public:
    using QWidget::QWidget;
    double fraction = 0;
    QColor colour;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = QRectF(rect()).adjusted(0, height() / 2.0 - 3, 0, -(height() / 2.0 - 3));
        painter.setBrush(QColor(255, 255, 255, 40));
        painter.drawRoundedRect(track, 3, 3);
        QRectF filled = track;
        filled.setWidth(track.width() * std::clamp(fraction, 0.0, 1.0));
        painter.setBrush(colour);
        painter.drawRoundedRect(filled, 3, 3);
    }
};

// " {n} refused — details": takes its own click, so the window's click-to-close does not.
class EdiRefusedLink : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (onClick)
            onClick();
    }
};

EdiProgressWindow::EdiProgressWindow(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
      now([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }),
      wallClock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      timer(new QTimer(this))
{
    setObjectName(u"ediProgressPopup"_s);
    setWindowTitle(u"EDI"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(popupWidth, popupHeight);
    QPalette colours = themePalette(ThemeMode::Dark);
    colours.setColor(QPalette::Window, background);
    colours.setColor(QPalette::WindowText, ink);
    setPalette(colours);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);

    auto *titleRow = new QHBoxLayout;
    titleIcon = iconLabel(u"drive_folder_upload"_s, ink, this);
    titleText = new QLabel(this);
    titleText->setObjectName(u"ediTitle"_s);
    QFont bold = titleText->font();
    bold.setBold(true);
    titleText->setFont(bold);
    titleRow->addWidget(titleIcon);
    titleRow->addWidget(titleText, 1);
    layout->addLayout(titleRow);

    fileRow = new QWidget(this);
    auto *fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileIcon = new QLabel(fileRow);
    fileIcon->setObjectName(u"ediFileIcon"_s);
    fileIcon->setFixedSize(16, 16);
    fileText = new QLabel(fileRow);
    fileText->setObjectName(u"ediFile"_s);
    fileText->setTextFormat(Qt::PlainText);
    fileText->setMinimumWidth(0);
    fileText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileLayout->addWidget(fileIcon);
    fileLayout->addWidget(fileText, 1);
    // The rows below keep their places when there is no file to show.
    QSizePolicy keepPlace = fileRow->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    fileRow->setSizePolicy(keepPlace);
    layout->addWidget(fileRow);

    barRow = new QWidget(this);
    auto *barLayout = new QHBoxLayout(barRow);
    barLayout->setContentsMargins(0, 0, 0, 0);
    bar = new EdiProgressBar(barRow);
    bar->setObjectName(u"ediBar"_s);
    bar->setFixedHeight(12);
    percent = new QLabel(barRow);
    percent->setObjectName(u"ediPercent"_s);
    percent->setMinimumWidth(40);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barLayout->addWidget(bar, 1);
    barLayout->addWidget(percent);
    layout->addWidget(barRow);

    countRow = new QWidget(this);
    auto *countLayout = new QHBoxLayout(countRow);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(2);
    countLayout->addWidget(iconLabel(u"check"_s, green, countRow));
    acceptedText = new QLabel(countRow);
    acceptedText->setObjectName(u"ediAccepted"_s);
    countLayout->addWidget(acceptedText);
    countLayout->addSpacing(12);
    countLayout->addWidget(iconLabel(u"close"_s, red, countRow));
    refusedText = new QLabel(countRow);
    refusedText->setObjectName(u"ediRefused"_s);
    countLayout->addWidget(refusedText);
    refusedLink = new EdiRefusedLink(countRow);
    refusedLink->setObjectName(u"ediRefusedLink"_s);
    QFont underlined = refusedLink->font();
    underlined.setUnderline(true);
    refusedLink->setFont(underlined);
    QPalette linkPalette = refusedLink->palette();
    linkPalette.setColor(QPalette::WindowText, linkColour);
    refusedLink->setPalette(linkPalette);
    refusedLink->setCursor(Qt::PointingHandCursor);
    refusedLink->onClick = [this] { _openErrors(); };
    countLayout->addWidget(refusedLink);
    countLayout->addStretch(1);
    layout->addWidget(countRow);
    layout->addStretch(1);

    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, &EdiProgressWindow::tick);
    _render();
}

QPoint EdiProgressWindow::_position(const std::optional<QRectF> &anchor)
{
    QRect work(0, 0, 1280, 720);
    QRect screen = work;
    if (const QScreen *primary = QGuiApplication::primaryScreen()) {
        screen = primary->geometry();
        work = primary->availableGeometry();
        if (work.isEmpty())
            work = screen;
    }
    return _position(anchor, work, screen);
}

QPoint EdiProgressWindow::_position(const std::optional<QRectF> &anchor, const QRect &work, const QRect &screen)
{
    // Edges as coordinates, not QRect's inclusive right() and bottom().
    const int workLeft = work.x(), workTop = work.y();
    const int workRight = work.x() + work.width(), workBottom = work.y() + work.height();
    const int minX = workLeft + margin, maxX = workRight - popupWidth - margin;
    const int minY = workTop + margin, maxY = workBottom - popupHeight - margin;
    if (!anchor) {
        const bool taskbarNotBelow = workTop > screen.y() || workBottom >= screen.y() + screen.height();
        return {maxX, taskbarNotBelow ? minY : maxY};
    }
    const double centreX = anchor->x() + anchor->width() / 2;
    const double centreY = anchor->y() + anchor->height() / 2;
    const int x = std::max(minX, std::min(int(std::lround(centreX)) - popupWidth / 2, maxX));
    const bool lowerHalf = centreY >= workTop + work.height() / 2.0;
    const int wanted = lowerHalf ? int(std::lround(anchor->y())) - popupHeight - margin
                                 : int(std::lround(anchor->y() + anchor->height())) + margin;
    return {x, std::max(minY, std::min(wanted, maxY))};
}

void EdiProgressWindow::begin(const std::optional<EdiProgressState> &first)
{
    startedMs = now();
    _adopt(first);
    timer->start();
}

void EdiProgressWindow::_adopt(const std::optional<EdiProgressState> &next)
{
    if (!next || (state && state->seq == next->seq))
        return;
    state = next;
    // The bridge's silence is timed on this popup's own clock from when the news came. Its "at"
    // only tells how old the news already was then: a state written in the future (a clock
    // set back, a foreign file) counts as new, never as news for ever.
    lastNewsMs = now() - std::max<qint64>(0, wallClock() - state->at);
    if (state->progress.finished)
        finishedSinceMs = now();
    else
        finishedSinceMs.reset();
    _render();
}

void EdiProgressWindow::tick()
{
    if (ended)
        return;
    _adopt(EdiProgressPopup::readState());
    const qint64 at = now();
    if (!state) {
        if (at - startedMs > noStateMs)
            _quit();
        return;
    }
    if (!state->progress.finished && at - lastNewsMs > silentBatchMs)
        _quit();
    else if (finishedSinceMs && at - *finishedSinceMs > finishedShownMs)
        _quit();
}

void EdiProgressWindow::_render()
{
    if (!state) {
        titleText->setText(u"EDI: starting…"_s);
        fileRow->hide();
        barRow->hide();
        countRow->hide();
        return;
    }
    const EdiBatchProgress &p = state->progress;
    titleText->setText(u"EDI · %1"_s.arg(EdiProgressPopup::title(p)));

    fileRow->setVisible(p.file.has_value());
    if (p.file) {
        const bool ok = p.fileOk.value_or(false);
        fileIcon->setPixmap(MaterialIcons::pixmap(ok ? u"check"_s : u"close"_s, 16, ok ? green : red));
        fileIcon->setProperty("ok", ok);
        QString line = *p.file;
        if (const std::optional<QString> reason = EdiProgressPopup::shortReason(p))
            line += u" — "_s + *reason;
        fileText->setToolTip(line);
        fileText->setText(fileText->fontMetrics().elidedText(line, Qt::ElideRight, popupWidth - 28 - 22));
    }

    const int done = p.ok + p.failed;
    const double fraction = p.total > 0 ? double(done) / p.total : 0.0;
    bar->fraction = fraction;
    bar->colour = !p.finished ? palette().color(QPalette::Highlight) : (p.failed > 0 ? amber : green);
    bar->update();
    percent->setText(u"%1%"_s.arg(std::lround(fraction * 100)));
    barRow->show();

    acceptedText->setText(u" %1 accepted"_s.arg(p.ok));
    refusedText->setVisible(p.failed == 0);
    refusedText->setText(u" 0 refused"_s);
    refusedLink->setVisible(p.failed > 0);
    refusedLink->setText(u" %1 refused — details"_s.arg(p.failed));
    countRow->show();
}

void EdiProgressWindow::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    _quit();
}

void EdiProgressWindow::_openErrors()
{
    // The request is the popup's only way to reach the bridge; without it the popup still ends.
    EdiProgressPopup::writeAtomically(EdiProgressPopup::openRequestFile(),
                                      QByteArray::number(QCoreApplication::applicationPid()));
    _quit();
}

void EdiProgressWindow::_quit()
{
    if (ended)
        return;
    ended = true;
    timer->stop();
    if (EdiProgressPopup::pidIn(EdiProgressPopup::lockFile()) == QCoreApplication::applicationPid())
        QFile::remove(EdiProgressPopup::lockFile());
    if (onQuit)
        onQuit();
}
