#pragma once

#include "store/bills/BillFile.h"

#include <QByteArray>
#include <QString>

// Recognises a bill by its content (the header row, wherever it sits; never the file's
// name or a count of lines) and reads its data rows. Throws StoreError for a file that
// is none of the known exports, saying which ones were expected.
BillFile readBillFile(const QString &path);
// The same for bytes already read; fileName only names them in messages.
BillFile readBillBytes(const QByteArray &bytes, const QString &fileName);

// The largest file taken: a year of bills is well below 1 MB.
inline constexpr qint64 MaxBillFileBytes = 64 * 1024 * 1024;
