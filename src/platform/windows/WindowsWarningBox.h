#pragma once

#include "platform/WarningBox.h"

// Shows the box through powershell and Windows Forms, as the bridge has no window yet when it
// refuses a second start.
class WindowsWarningBox : public WarningBox
{
public:
    void show(const QString &caption, const QString &text) override;

    // The one-line expression handed to `powershell -Command`.
    static QString expression(const QString &caption, const QString &text);
};
