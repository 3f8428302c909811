#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QTimer;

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
    int screenCount() const;

    // A short message at the bottom of the window that goes away by itself; on `background`
    // (with white text) when one is given, else in the tooltip colours.
    void showSnackBar(const QString &text, const QColor &background = QColor());
    static constexpr int snackBarMs = 4000;

    // The MyApp that holds a given widget, or nullptr.
    static MyApp *of(const QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _onThemeChanged();
    void _placeSnackBar();

    QStackedWidget *stack;
    QLabel *snackBar;
    QTimer *snackBarTimer;
};
