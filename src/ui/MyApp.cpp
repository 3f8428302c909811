#include "ui/MyApp.h"

#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

MyApp::MyApp(std::function<QWidget *(MyApp *)> startScreen, QWidget *parent)
    : QWidget(parent), stack(new QStackedWidget(this)), snackBar(new QLabel(this)), snackBarTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(QString::fromUtf8(title));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    snackBar->setObjectName(QStringLiteral("snackBar"));
    snackBar->setWordWrap(true);
    snackBar->setAlignment(Qt::AlignCenter);
    snackBar->setMargin(12);
    snackBar->setAutoFillBackground(true);
    snackBar->setBackgroundRole(QPalette::ToolTipBase);
    snackBar->setForegroundRole(QPalette::ToolTipText);
    snackBar->hide();
    snackBarTimer->setSingleShot(true);
    snackBarTimer->setInterval(snackBarMs);
    connect(snackBarTimer, &QTimer::timeout, snackBar, &QWidget::hide);

    applyTheme(themeModeNotifier().value());
    connect(&themeModeNotifier(), &ObservableBase::changed, this, &MyApp::_onThemeChanged);

    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, &MyApp::quit);

    if (startScreen)
        push(startScreen(this));
}

void MyApp::setQuit(std::function<void()> quit, bool inTitleBar)
{
    quitHandler = std::move(quit);
    quitInMenu = inTitleBar;
}

void MyApp::quit()
{
    if (quitHandler)
        quitHandler();
}

void MyApp::_onThemeChanged()
{
    // Cross-fade: the old look is laid over the new one as a picture and faded out.
    QLabel *previousLook = nullptr;
    if (isVisible()) {
        previousLook = new QLabel(this);
        previousLook->setPixmap(grab());
        previousLook->setGeometry(rect());
        previousLook->setAttribute(Qt::WA_TransparentForMouseEvents);
        previousLook->show();
        previousLook->raise();
    }
    applyTheme(themeModeNotifier().value());
    if (!previousLook)
        return;
    auto *fade = new QGraphicsOpacityEffect(previousLook);
    previousLook->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", previousLook);
    animation->setDuration(themeAnimationMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    connect(animation, &QPropertyAnimation::finished, previousLook, &QObject::deleteLater);
    animation->start();
}

void MyApp::push(QWidget *screen)
{
    if (!screen)
        return;
    stack->addWidget(screen);
    stack->setCurrentWidget(screen);
    _followScreen();
}

void MyApp::pop()
{
    if (stack->count() <= 1)
        return;
    QWidget *top = stack->widget(stack->count() - 1);
    stack->removeWidget(top);
    top->deleteLater();
    _followScreen();
}

void MyApp::replaceAll(QWidget *screen)
{
    while (stack->count() > 0) {
        QWidget *old = stack->widget(0);
        stack->removeWidget(old);
        old->deleteLater();
    }
    push(screen);
}

QWidget *MyApp::currentScreen() const
{
    return stack->currentWidget();
}

int MyApp::screenCount() const
{
    return stack->count();
}

void MyApp::showSnackBar(const QString &text, const QColor &background)
{
    snackBar->setText(text);
    QPalette colours = palette();
    if (background.isValid()) {
        colours.setColor(QPalette::ToolTipBase, background);
        colours.setColor(QPalette::ToolTipText, Qt::white);
    }
    snackBar->setPalette(colours);
    _placeSnackBar();
    snackBar->show();
    snackBar->raise();
    snackBarTimer->start();
}

void MyApp::_followScreen()
{
    // A message shown as a screen closes (the editor's "Device saved…") moves to the pane of the
    // screen that is shown now.
    if (snackBar->isVisible())
        _placeSnackBar();
}

void MyApp::markMessagePane(QWidget *pane)
{
    pane->setProperty("messagePane", true);
}

QRect MyApp::messageArea() const
{
    if (QWidget *screen = currentScreen()) {
        for (QWidget *pane : screen->findChildren<QWidget *>()) {
            if (pane->property("messagePane").toBool() && pane->isVisible())
                return QRect(pane->mapTo(this, QPoint(0, 0)), pane->size());
        }
    }
    return rect();
}

void MyApp::_placeSnackBar()
{
    const QRect area = messageArea();
    const int width = qMin(560, qMax(0, area.width() - 2 * Metrics::pageMargin));
    const int height = snackBar->heightForWidth(width) > 0 ? snackBar->heightForWidth(width) : snackBar->sizeHint().height();
    snackBar->setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - height - Metrics::pageMargin,
                          width, height);
}

void MyApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (snackBar->isVisible())
        _placeSnackBar();
}

MyApp *MyApp::of(const QWidget *widget)
{
    for (QObject *p = widget ? widget->parent() : nullptr; p; p = p->parent()) {
        if (auto *app = qobject_cast<MyApp *>(p))
            return app;
    }
    return nullptr;
}
