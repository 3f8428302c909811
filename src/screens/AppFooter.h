#pragma once

#include <QLabel>

#include <optional>

// The line under the screens: the owner notice with the current year, and " · v{build}" once the
// running build's number is known (it follows the update service's installed build).
class AppFooter : public QLabel
{
    Q_OBJECT
public:
    explicit AppFooter(QWidget *parent = nullptr);

    // The footer's text for a year and an installed build.
    static QString textFor(int year, const std::optional<int> &installedBuild);

private:
    void _refresh();
};
