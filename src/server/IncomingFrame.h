#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// Reads a frame the service sent. Qt's JSON reader refuses a number that no double holds (1e400,
// 310 digits, 1e-400, 0.000…1) and with it the whole frame, which would leave an Ask without any
// reply; such numbers are read as the nearest double (the largest of their sign, or zero). Text
// that is no JSON number at all stays a fault of the frame, reported in `error` as Qt found it.
QJsonDocument readIncomingFrame(const QByteArray &utf8, QJsonParseError *error);
