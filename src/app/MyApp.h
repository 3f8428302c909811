#pragma once

#include <QWidget>

#include <functional>

class QStackedWidget;

// The root of the bridge's user interface: one stack of screens, the start-up screen at the
// bottom, later screens pushed and popped by the screens themselves. It re-applies the active
// theme whenever themeModeNotifier changes.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(std::function<QWidget *(MyApp *)> startScreen, QWidget *parent = nullptr);

    static constexpr const char *title = "Quillmarsh App";
    static constexpr int themeAnimationMs = 200;

    void push(QWidget *screen);
    void pop();
    // Replaces every screen with this one (login ⇄ home).
    void replaceAll(QWidget *screen);
    QWidget *currentScreen() const;

    // The MyApp that holds a given widget, or nullptr.
    static MyApp *of(const QWidget *widget);

private:
    void _onThemeChanged();

    QStackedWidget *stack;
};
