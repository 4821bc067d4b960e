#pragma once

#include "store/bills/BillFile.h"
#include "store/bills/BillText.h"

#include <QByteArray>
#include <QString>

// Recognises a bill by its content (the header row, wherever it sits; never the file's
// name or a count of lines) and reads its data rows. Throws StoreError for a file that
// is none of the known exports, saying which ones were expected.
// Only a regular file is read (a FIFO, a device or a socket is refused before any read), and
// no more than MaxBillFileBytes of it. keepGoing is asked often enough that a stop takes
// effect within a fraction of a second, whatever the file; BillReadStopped then.
BillFile readBillFile(const QString &path, const BillKeepGoing &keepGoing = {});
// The same for bytes already read; fileName only names them in messages.
BillFile readBillBytes(const QByteArray &bytes, const QString &fileName, const BillKeepGoing &keepGoing = {});

// The largest file taken: a year of bills is well below 1 MB, and a text of this size stays
// far below the reading's memory bound once split into cells.
inline constexpr qint64 MaxBillFileBytes = 16 * 1024 * 1024;
