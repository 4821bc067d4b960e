#pragma once

#include "ledger/Period.h"

#include <QString>

// How the report window's figures read.

// "比上期 +12.5%" from exact sums; a previous period with nothing gives "比上期 新增".
QString changeText(qint64 units, qint64 previousUnits);
// A part of a whole as "45.2%"; "—" when the whole is not above zero.
QString shareText(qint64 part, qint64 whole);
// Exact ten-thousandths as a plain number for a spreadsheet: "1234.5", "-0.0001", "12".
QString plainAmountText(qint64 units);
