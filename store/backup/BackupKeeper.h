#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class StoreConnection;

// Dated copies of the ledger in the folder qian-backups beside it: one before
// the first change of each day on which the ledger changes, made a few pages
// at a time between the window's events so a change never waits for it.
// Kept: the latest 14 and the first of each of the last 12 months.
namespace BackupKeeper {

inline const QString FolderName = QStringLiteral("qian-backups");
inline constexpr int KeepLatest = 14;
inline constexpr int KeepMonths = 12;
// The longest the window gives to a backup at a time: the first slice, before
// the change, copies a household ledger whole; the rest go between events.
inline constexpr int FirstSliceMilliseconds = 20;
inline constexpr int SliceMilliseconds = 10;

// Sets the program's clock (ledger/Period.h) and forgets which day's backup
// was made: tests move the day. An empty clock is the real one.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

// How a failed backup is said (once per day); the main window shows a notice.
using Notifier = std::function<void(const QString &text)>;
void setNotifier(Notifier notifier);

// The backup folder beside a ledger file, as an absolute path.
QString folderOf(const QString &ledgerFile);
// "qian-2026-12-13-021530.mdb": date and time only, so names never grow.
QString nameFor(const QDateTime &when);
// The moment a backup's file name gives; invalid for any other name.
QDateTime whenOf(const QString &fileName);
// A path in `folder` for a copy taken at `when`, a second later if that name is taken.
QString freePath(const QString &folder, const QDateTime &when);

struct Backup {
    QString path;
    QDateTime when;
    qint64 bytes = 0;
};
// The backups in a folder, newest first; other files are not backups.
QList<Backup> backups(const QString &folder);

// Of the moments of existing backups, those that are kept on `today`.
QList<QDateTime> survivors(const QList<QDateTime> &existing, const QDate &today);
// Removes the backups that are no longer kept.
void removeExpired(const QString &folder, const QDate &today);

// Called before every change: starts today's backup unless it exists or is
// under way. Cheap once today's backup is there. Never throws.
void beforeChange(StoreConnection &connection);
// A backup of this connection's ledger is under way.
bool isRunning(const StoreConnection &connection);
// Ends an unfinished backup, leaving no piece of it (the connection is closing).
void abandon(const StoreConnection &connection);

} // namespace BackupKeeper
