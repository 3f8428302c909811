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

    // A short message that goes away by itself; on `background` (with white text) when one is
    // given, else in the tooltip colours. It sits at the bottom of the pane it belongs to: the
    // current screen's message pane (markMessagePane) when it has a visible one, else the window.
    void showSnackBar(const QString &text, const QColor &background = QColor());
    static constexpr int snackBarMs = 4000;
    // Names the part of a screen whose messages the snack bar shows (the home screen's detail
    // pane, so that a message never lies across the list's divider).
    static void markMessagePane(QWidget *pane);
    // Where the snack bar goes now, in this widget's coordinates.
    QRect messageArea() const;

    // The MyApp that holds a given widget, or nullptr.
    static MyApp *of(const QWidget *widget);

    // How the user ends the program from its window: Ctrl+Q runs `quit` on every screen, and
    // where `inTitleBar` (a desktop without a tray, where nothing else could) the title bar's
    // menu offers "Quit" too. An empty `quit` offers neither.
    void setQuit(std::function<void()> quit, bool inTitleBar);
    bool quitInTitleBar() const { return quitHandler && quitInMenu; }
    // What Ctrl+Q and the menu's "Quit" do.
    void quit();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _onThemeChanged();
    void _placeSnackBar();
    void _followScreen();

    QStackedWidget *stack;
    std::function<void()> quitHandler;
    bool quitInMenu = false;
    QLabel *snackBar;
    QTimer *snackBarTimer;
};
