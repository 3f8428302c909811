#pragma once

#include <QMainWindow>

#include <functional>

// The bridge's one main window. It starts hidden; its close button never closes it: the press is
// handed to the close listener (which hides the window) and the process runs on.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Size, minimum, centring and title; the window stays hidden.
    void prepare();

    std::function<void()> onCloseRequested;

protected:
    void closeEvent(QCloseEvent *event) override;
};

// Turns the window's close button into the window toggle (the window is visible when pressed,
// so it is hidden).
class WindowCloseHandler
{
public:
    explicit WindowCloseHandler(std::function<void()> toggleWindow) : toggleWindow(std::move(toggleWindow)) {}
    void onWindowClose()
    {
        if (toggleWindow)
            toggleWindow();
    }

private:
    std::function<void()> toggleWindow;
};
