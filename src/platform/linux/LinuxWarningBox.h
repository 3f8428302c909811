#pragma once

#include "platform/WarningBox.h"

class LinuxWarningBox : public WarningBox
{
public:
    void show(const QString &caption, const QString &text) override;
};
