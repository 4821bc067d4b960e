#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class StoreConnection;

// Dated copies of the ledger in the folder qian-backups beside it: one before
// the first change of each day on which the ledger changes, a plain copy of
// the file's bytes taken under a read lock just before that change (so it is
// exactly the ledger before it, at any size), synced and named off the
// window's thread. Kept: the latest 14 and the first of each of the last 12
// months, counted from today and from the day of each of the latest 14
// copies (a clock that jumped never dates the others out); copies named for
// a day still to come are kept, listed last and never counted among the fourteen.
namespace BackupKeeper {

inline const QString FolderName = QStringLiteral("qian-backups");
inline constexpr int KeepLatest = 14;
inline constexpr int KeepMonths = 12;
// A copy dated more than this many days after the one before it may come from
// a clock that ran ahead: it pushes none of the older ones out of the fourteen.
inline constexpr int JumpDays = 31;
// A slice of a stepped copy (立即备份 on its worker) between looks at 取消.
inline constexpr int SliceMilliseconds = 10;
// Free space a day's copy must leave beyond the ledger's own size, so that
// the change after it (and the next ones) still find room.
inline constexpr qint64 SpaceMargin = 32LL * 1024 * 1024;

// Sets the program's clock (ledger/Period.h) and forgets which day's backup
// was made: tests move the day. An empty clock is the real one.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

// The free bytes on the disk holding a folder; tests give a figure of their own.
using FreeSpace = std::function<qint64(const QString &folder)>;
void setFreeSpace(FreeSpace freeSpace);

// How a failed backup is said (once per day); the main window shows a notice.
using Notifier = std::function<void(const QString &text)>;
void setNotifier(Notifier notifier);

// The backup folder beside a ledger file, as an absolute path.
QString folderOf(const QString &ledgerFile);
// What a copy is; its name says it, so the folder alone tells.
enum class Kind {
    BeforeFirstChange,   // qian-2026-12-13-021530.mdb: before the day's first change
    BeforeRestore,       // qian-...-restore.mdb: the ledger a restore replaced
    Manual,              // qian-...-now.mdb: 立即备份 saved into the folder
};
QString kindText(Kind kind);   // 当天第一次修改前 / 恢复前保存 / 立即备份

// "qian-2026-12-13-021530.mdb" (with "-restore" or "-now" for the other
// kinds): date and time only, so names never grow.
QString nameFor(const QDateTime &when, Kind kind = Kind::BeforeFirstChange);
// The moment a backup's file name gives; invalid for any other name.
QDateTime whenOf(const QString &fileName);
Kind kindOf(const QString &fileName);
// A path in `folder` for a copy taken at `when`, a second later if that name is taken.
QString freePath(const QString &folder, const QDateTime &when, Kind kind = Kind::BeforeFirstChange);

struct Backup {
    QString path;
    QDateTime when;
    qint64 bytes = 0;
    Kind kind = Kind::BeforeFirstChange;
    bool future = false;   // named for a day after today: a clock that was wrong
};
// The backups in a folder, newest first and those named in the future last;
// other files are not backups.
QList<Backup> backups(const QString &folder);

// Of the moments of existing backups, those that are kept on `today`: every
// one named after today, and of the rest the latest fourteen and each of the
// last twelve months' first, as of today and as of each of the latest
// fourteen copies' days; the fourteen before a copy dated more than JumpDays
// after its predecessor stay too.
QList<QDateTime> survivors(const QList<QDateTime> &existing, const QDate &today);
// Removes the backups that are no longer kept; `justMade` (a path) stays whatever the others' names say.
void removeExpired(const QString &folder, const QDate &today, const QString &justMade = QString());
// Pieces of copies a killed program left (*.part): removed when the program starts.
void removeLeftPieces(const QString &folder);

// Called before every change: unless today's backup exists or is under way,
// copies the ledger as it stands (the change waits for that copy, a fraction
// of a second at a million records, once a day) and leaves syncing and naming
// it to a worker. Skipped, and said once that day, when the disk would be
// left too full. Cheap once today's backup is there. Never throws.
void beforeChange(StoreConnection &connection);
// A backup of this connection's ledger is under way.
bool isRunning(const StoreConnection &connection);
// Waits until a backup under way is synced and named (the copy itself is
// whole from the start), or its failure said: the connection is closing, and
// a program that ends right after a change still leaves the day's copy.
void finish(const StoreConnection &connection);

} // namespace BackupKeeper
