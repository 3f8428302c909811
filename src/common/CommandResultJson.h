#pragma once

#include "common/Records.h"

#include <QByteArray>

// JSON text of a Command result with its members in the order the service reads them:
// protocol, answer, status, status_bytes, message, serial, vendor, then a shared-folder command's
// file_path and file_name, then any other member. Nested values are written by Qt.
namespace CommandResultJson {

QByteArray write(const CommandResult &result);

} // namespace CommandResultJson
