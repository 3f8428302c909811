#pragma once

#include "common/Records.h"

#include <QString>

// The answer of a fiscal device to "device information" (command 0x5A with "1\t"), as text.
namespace DeviceInfoAnswer {

// When the status is not "OK" or there is no answer: the result's message, or else its status.
// Otherwise the answer one character per byte: a list of byte values as it is, any other value
// read as base64 with all white space removed; text that is no base64 is given as it is. Empty
// when there is nothing to tell.
QString text(const CommandResult &result);

} // namespace DeviceInfoAnswer
