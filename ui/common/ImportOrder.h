#pragma once

#include <QtGlobal>

// Each import of this run, from a CSV file or from bills, takes the next number,
// so the one 撤销上次导入 item takes back whichever came last.
quint64 nextImportSerial();
