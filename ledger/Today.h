#pragma once

#include <QDate>

// The day the program takes as today: the system's, or one a test or the
// bench sets. The least the budgets and recurring expenses need until the
// period module brings its own clock.
QDate today();
// An invalid date returns to the system's day.
void setToday(const QDate &day);
