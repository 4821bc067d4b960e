#pragma once

#include <QByteArray>
#include <QString>

// An amount as people read it: "¥" in front, the user's group separator,
// two decimals ("¥1,234.50", "-¥3.00").
QString moneyText(double amount);

// Exact ten-thousandths as a plain number for files and spreadsheets: "." and
// no grouping, two to four decimals ("12.00", "-1234.50", "0.1234").
QString plainAmountText(qint64 units);
// The same appended to a buffer being written (the CSV export's rows).
void appendPlainAmount(QByteArray &out, qint64 units);
