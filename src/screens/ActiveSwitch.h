#pragma once

#include <QWidget>

#include <functional>

class ToggleSwitch;

// The "Active" row of the device editor: the title and a switch. The value is its user's; the
// handler runs with the new value each time the user flips the switch (not when setValue does).
class ActiveSwitch : public QWidget
{
    Q_OBJECT
public:
    ActiveSwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent = nullptr);

    bool value() const;
    void setValue(bool value);
    ToggleSwitch *toggle() const { return switchButton; }

private:
    ToggleSwitch *switchButton;
    std::function<void(bool)> onChanged;
};
