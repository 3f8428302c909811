#pragma once

#include <QString>

// Lower-case name of the operating system as the log banner writes it ("linux", "windows").
QString platformOsName();
