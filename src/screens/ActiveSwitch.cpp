#include "screens/ActiveSwitch.h"

#include "ui/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>

ActiveSwitch::ActiveSwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent), switchButton(new ToggleSwitch(this)), onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("activeSwitch"));
    switchButton->setObjectName(QStringLiteral("activeToggle"));
    switchButton->setChecked(value);
    auto *title = new QLabel(QStringLiteral("Active"), this);
    title->setObjectName(QStringLiteral("activeTitle"));
    title->setBuddy(switchButton);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(title, 1);
    layout->addWidget(switchButton);

    // clicked() comes only from the user, never from setChecked().
    connect(switchButton, &ToggleSwitch::clicked, this, [this](bool checked) {
        if (this->onChanged)
            this->onChanged(checked);
    });
}

bool ActiveSwitch::value() const
{
    return switchButton->isChecked();
}

void ActiveSwitch::setValue(bool value)
{
    switchButton->setChecked(value);
}
