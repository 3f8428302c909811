#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The bar at the top of a screen: its title on the left; on the right the screen's own action
// buttons, then the theme switch.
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

private:
    QLabel *title;
    QHBoxLayout *actions;
    QHBoxLayout *trailing;
};
