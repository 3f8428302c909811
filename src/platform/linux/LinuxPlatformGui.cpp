// Linux implementations of the platform interfaces that need widgets.
#include "platform/QtFolderPicker.h"
#include "platform/linux/LinuxWarningBox.h"

std::unique_ptr<WarningBox> WarningBox::createNative() { return std::make_unique<LinuxWarningBox>(); }
std::unique_ptr<FolderPicker> FolderPicker::createNative() { return std::make_unique<QtFolderPicker>(); }
