#include "app/MyApp.h"

#include "app/ThemeWidgets.h"

#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

MyApp::MyApp(std::function<QWidget *(MyApp *)> startScreen, QWidget *parent)
    : QWidget(parent), stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(QString::fromUtf8(title));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);

    applyTheme(themeModeNotifier().value());
    connect(&themeModeNotifier(), &ObservableBase::changed, this, [] { applyTheme(themeModeNotifier().value()); });

    if (startScreen)
        push(startScreen(this));
}

void MyApp::push(QWidget *screen)
{
    if (!screen)
        return;
    stack->addWidget(screen);
    stack->setCurrentWidget(screen);
}

void MyApp::pop()
{
    if (stack->count() <= 1)
        return;
    QWidget *top = stack->widget(stack->count() - 1);
    stack->removeWidget(top);
    top->deleteLater();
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

MyApp *MyApp::of(const QWidget *widget)
{
    for (QObject *p = widget ? widget->parent() : nullptr; p; p = p->parent()) {
        if (auto *app = qobject_cast<MyApp *>(p))
            return app;
    }
    return nullptr;
}
