#pragma once

#include <QString>

// An amount as people read it: "¥" in front, the user's group separator,
// two decimals ("¥1,234.50", "-¥3.00").
QString moneyText(double amount);
