#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The bar at the top of a screen: its title on the left; on the right the screen's own action
// buttons, then the theme switch. Where the window offers "Quit" in its title bar (MyApp), a menu
// button before the title holds it.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(const QString &title, QWidget *parent = nullptr);

    // Adds a button (or any widget) before the theme switch, in the order of the calls.
    void addAction(QWidget *widget);
    // Adds one after the theme switch, in the order of the calls.
    void addTrailingAction(QWidget *widget);
    QLabel *titleLabel() const { return title; }
    QToolButton *windowMenuButton() const { return windowMenu; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Tab visits the bar as it is read: menu, actions, theme switch, trailing actions.
    void _orderTabs();

    QToolButton *windowMenu;
    QWidget *themeSwitch;
    QList<QWidget *> ordered; // the actions, then the theme switch, then the trailing actions
    QLabel *title;
    QHBoxLayout *actions;
    QHBoxLayout *trailing;
};
