#pragma once

#include <QString>

namespace Sqlite {
class Db;
}

// The side tables beside qian (budgets, recurring expenses, the bill
// import's) as a file holds them. A ledger made before any of them has none,
// which is fine; one whose side tables the program cannot use (another shape,
// values out of range, numbering at its end) is refused when it is opened and
// when it is restored, rather than showing absurd figures or failing every
// change with an unrelated message later.
namespace SideTables {

// The largest amount a budget or a template may hold, in ten-thousandths:
// what a record may hold (under ¥100,000,000,000), and what the windows accept.
inline constexpr qint64 MaxUnits = 1000000000000000LL;
// Numbers left before a table's numbering runs out: fewer refuse the ledger.
inline constexpr qint64 NumbersLeft = 1000000000LL;

// Empty when the ledger's side tables are usable; else what is wrong, in
// Chinese, naming the table. Reads inside the caller's transaction if any.
// Throws StoreError when the file cannot be read.
QString problem(Sqlite::Db *db, const QString &fileName);
// What opening a ledger with that problem says: not opened, and what to do.
QString openingRefused(const QString &fileName, const QString &problem);
// Reads the ledger file (only reads it) and throws StoreError with
// openingRefused() when its side tables are unusable: for a reader that
// looks at the side tables before the program's own connection opens. A file
// it cannot read is left to that opening to report.
void checkFile(const QString &fileName);

} // namespace SideTables
