// Windows implementations of the platform interfaces that need widgets.
#include "platform/QtFolderPicker.h"

std::unique_ptr<FolderPicker> FolderPicker::createNative() { return std::make_unique<QtFolderPicker>(); }
