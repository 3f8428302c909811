#include "screens/TitleBar.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

TitleBar::TitleBar(const QString &text, QWidget *parent)
    : QWidget(parent), windowMenu(new QToolButton(this)), title(new QLabel(text, this)), actions(new QHBoxLayout),
      trailing(new QHBoxLayout)
{
    windowMenu->setObjectName(QStringLiteral("windowMenuButton"));
    windowMenu->setToolTip(QStringLiteral("Menu"));
    windowMenu->setIcon(MaterialIcons::icon(QStringLiteral("menu")));
    windowMenu->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    windowMenu->setAutoRaise(true);
    windowMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(windowMenu);
    menu->setObjectName(QStringLiteral("windowMenu"));
    QAction *quit = menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    // No shortcut of its own: the window's Ctrl+Q (MyApp) is the one, and a second would make
    // the key ambiguous while the menu button shows.
    connect(quit, &QAction::triggered, this, [this] {
        if (MyApp *app = MyApp::of(this))
            app->quit();
    });
    windowMenu->setMenu(menu);
    windowMenu->hide();

    setObjectName(QStringLiteral("titleBar"));
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::pageMargin - 8, 8, 8, 8);
    layout->addWidget(windowMenu);
    layout->addWidget(title);
    layout->addStretch(1);
    actions->setSpacing(4);
    layout->addLayout(actions);
    themeSwitch = themeToggleButton(this);
    layout->addWidget(themeSwitch);
    ordered.append(themeSwitch);
    trailing->setSpacing(4);
    layout->addLayout(trailing);
}

void TitleBar::addTrailingAction(QWidget *widget)
{
    widget->setParent(this);
    trailing->addWidget(widget);
    ordered.append(widget);
    _orderTabs();
}

void TitleBar::addAction(QWidget *widget)
{
    widget->setParent(this);
    actions->addWidget(widget);
    ordered.insert(ordered.indexOf(themeSwitch), widget);
    _orderTabs();
}

void TitleBar::_orderTabs()
{
    QWidget *previous = windowMenu;
    for (QWidget *widget : std::as_const(ordered)) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void TitleBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Known only once the bar is in its window.
    const MyApp *app = MyApp::of(this);
    windowMenu->setVisible(app && app->quitInTitleBar());
}
