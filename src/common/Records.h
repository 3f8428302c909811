#pragma once

#include <QString>
#include <QVariantMap>

// Records that travel as JSON and carry open sets of keys stay maps; typed helpers live with
// the class that owns each record.
using DeviceRecord = QVariantMap; // one row of the devices table, column name -> value
using Ask = QVariantMap;          // the data map of an "ask" frame
using CommandResult = QVariantMap; // the map answered for every Ask

// The account the bridge logs in with.
struct Login
{
    QString domain;
    QString username;
    QString password;

    bool operator==(const Login &) const = default;
};
