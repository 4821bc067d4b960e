#pragma once

#include <QString>

#include <functional>

class StoreConnection;
namespace Sqlite {
class Backup;
class Db;
}

// A copy of a ledger made with the engine's online backup, a few pages at a
// time. It is written under a temporary name and synced; publish() renames it
// into place, so a copy is either whole under its name or not there at all.
class LedgerCopy
{
public:
    // From the program's open connection: changes made through it while the
    // copy is under way are carried into the copy.
    LedgerCopy(StoreConnection &source, const QString &partFile);
    // From a ledger file opened read-only; the file is never written.
    LedgerCopy(const QString &sourceFile, const QString &partFile);
    ~LedgerCopy();   // an unpublished copy is removed
    LedgerCopy(const LedgerCopy &) = delete;
    LedgerCopy &operator=(const LedgerCopy &) = delete;

    // Copies up to `pages` pages (-1: all the rest). True once every page is
    // copied and the file closed; false when there is more to do or the
    // source is busy for now. Throws StoreError.
    bool step(int pages);
    // Steps until done or `milliseconds` have passed; true when done.
    bool stepFor(int milliseconds);
    bool isCopied() const { return m_copied; }
    // Forces the copied file to the disk; may be called from another thread.
    void sync() const;
    // Renames the synced copy to `target` and syncs the folder. Throws StoreError.
    void publish(const QString &target);

    int pageCount() const;
    int remainingPages() const;
    QString partFile() const { return m_part; }

    // Syncs a file or a folder; false when the system refused.
    static bool syncPath(const QString &path, bool folder);

    // A plain copy of the bytes of db's main file into `target` (created or
    // emptied), read through the connection's own file handle: no other
    // descriptor of the ledger is opened or closed, so no lock the process
    // holds on it is dropped. The caller holds at least a read lock, so the
    // bytes are one whole ledger. Throws StoreError naming `sourceName`; a
    // failed target is removed. `stop` is asked between pieces: true ends
    // the copy (StoreError with an empty message).
    static void copyFileOf(Sqlite::Db *db, const QString &target, const QString &sourceName,
                           const std::function<bool(qint64 done, qint64 total)> &stop = {});
    // Renames a synced file into place and syncs the folder; throws StoreError when either fails.
    static void rename(const QString &from, const QString &to);

private:
    void start(Sqlite::Db *source, bool ownsSource);
    void closeDestination();
    [[noreturn]] void fail(int code, const QString &engineText);

    Sqlite::Db *m_source = nullptr;
    bool m_ownsSource = false;
    Sqlite::Db *m_destination = nullptr;
    Sqlite::Backup *m_backup = nullptr;
    QString m_sourceName;
    QString m_part;
    bool m_copied = false;
    bool m_published = false;
    int m_pageCount = 0;
    int m_remaining = -1;
};

