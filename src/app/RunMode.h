#pragma once

#include <QStringList>

enum class RunMode { Bridge, LogViewer, EdiProgress };

// One executable, three processes. Only exact arguments count; "--logs" wins when both are given.
RunMode chooseRunMode(const QStringList &arguments);
