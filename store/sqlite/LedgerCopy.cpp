/*
 * Copies a ledger file in two ways. A LedgerCopy object runs the engine's online backup into a
 * .part file, from a connection the program already holds or from a read-only opening of a file of
 * its own. It copies page by page through step or stepFor, then publish renames the finished piece
 * to its target and syncs the folder. The static copyFileOf instead copies the file's raw bytes
 * through the engine's own file handle, and rename syncs such a piece, renames it and syncs its
 * folder. On failure the copy's handles and its piece are released before StoreError is thrown, so
 * no half-made file stays behind.
 */
#include "store/sqlite/LedgerCopy.h"

#include "store/sqlite/SqliteNative.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QUrl>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Looks only at the primary result code, the low byte of an extended one, and maps it to a message
// the user can act on; every code not listed, including plain I/O errors, gets the general
// read/write message.
QString reason(int code, const QString &where)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间已满");
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return QStringLiteral("无法在 %1 写入文件，请检查它的写入权限").arg(where);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("账本文件已损坏");
    case SQLITE_NOMEM:
        return QStringLiteral("内存不足");
    default:
        return QStringLiteral("读写文件时出错");
    }
}

} // namespace

// The connection's handle is borrowed: start is told it does not own it, so neither the destructor
// nor fail closes it.
LedgerCopy::LedgerCopy(StoreConnection &source, const QString &partFile)
    : m_sourceName(source.fileName()), m_part(partFile)
{
    source.ensureOpen();
    Sqlite::Db *handle = source.nativeHandle();
    if (!handle)
        throw StoreError(QStringLiteral("无法复制账本：没有打开的账本连接。"));
    start(handle, false);
}

// Opens the file as a URI so the mode=ro parameter applies; the path is percent-encoded with only
// slashes kept, so a '?' or '#' in it cannot cut the path short.
LedgerCopy::LedgerCopy(const QString &sourceFile, const QString &partFile)
    : m_sourceName(sourceFile), m_part(partFile)
{
    sqlite3 *handle = nullptr;
    // mode=ro: the file is only read, and a missing one is never created.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(QFileInfo(sourceFile).absoluteFilePath(), "/") + "?mode=ro";
    const int code = sqlite3_open_v2(uri.constData(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // A failed open may still leave a handle holding the error text, which must be closed; fail
    // then throws, so the constructor goes no further.
    if (code != SQLITE_OK) {
        const QString text = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString();
        sqlite3_close(handle);
        fail(code, text);
    }
    // Waits up to two seconds for another program's lock before a read reports busy.
    sqlite3_busy_timeout(handle, 2000);
    // Opened here, so this object owns the handle and closes it in the destructor or in fail.
    start(Sqlite::handleOf(handle), true);
}

void LedgerCopy::start(Sqlite::Db *source, bool ownsSource)
{
    // Stored before any fail below, so that fail can close a source this object opened.
    m_source = source;
    m_ownsSource = ownsSource;
    QFile::remove(m_part);   // a piece an interrupted copy left behind
    const QByteArray part = QFile::encodeName(m_part);
    sqlite3 *destination = nullptr;
    int code = sqlite3_open_v2(part.constData(), &destination,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
    m_destination = Sqlite::handleOf(destination);
    if (code != SQLITE_OK)
        fail(code, destination ? QString::fromUtf8(sqlite3_errmsg(destination)) : QString());
    // The copy is synced once, whole, before it gets its name; until then it
    // is only a temporary file, so it needs neither a journal nor syncs of its own.
    sqlite3_exec(destination, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    // A failed initialisation leaves its error on the destination connection, which is why the
    // code and text are read from there.
    sqlite3_backup *backup = sqlite3_backup_init(destination, "main", Sqlite::native(source), "main");
    if (!backup)
        fail(sqlite3_extended_errcode(destination), QString::fromUtf8(sqlite3_errmsg(destination)));
    m_backup = Sqlite::handleOf(backup);
}

// Closes the backup and the piece's connection before an owned source; a piece that was never
// published is deleted, whether or not it is complete.
LedgerCopy::~LedgerCopy()
{
    closeDestination();
    if (m_ownsSource)
        sqlite3_close(Sqlite::native(m_source));
    if (!m_published && !m_part.isEmpty())
        QFile::remove(m_part);
}

// Each handle is nulled once closed, so fail, step and the destructor can all call this without
// closing one twice.
void LedgerCopy::closeDestination()
{
    if (m_backup) {
        sqlite3_backup_finish(Sqlite::native(m_backup));
        m_backup = nullptr;
    }
    if (m_destination) {
        sqlite3_close(Sqlite::native(m_destination));
        m_destination = nullptr;
    }
}

// Builds the message from the primary code plus the engine's own text when there is any, then
// frees every handle and the piece before throwing. The constructors depend on this cleanup,
// because a constructor that throws runs no destructor.
void LedgerCopy::fail(int code, const QString &engineText)
{
    const QString where = QDir::toNativeSeparators(QFileInfo(m_part).absolutePath());
    QString message = QStringLiteral("复制账本 %1 没有完成：%2。").arg(QDir::toNativeSeparators(m_sourceName), reason(code, where));
    if (!engineText.isEmpty())
        message += QStringLiteral("\n(%1)").arg(engineText);
    closeDestination();
    // Cleared so a later destructor does not close the source a second time.
    if (m_ownsSource) {
        sqlite3_close(Sqlite::native(m_source));
        m_ownsSource = false;
    }
    m_source = nullptr;
    QFile::remove(m_part);
    throw StoreError(message);
}

// Copies up to `pages` pages and returns true only once the whole copy is done and the piece's
// connection closed; every later call returns true at once. The counts are refreshed after each
// step: of 1000 pages, after one step of 64, remainingPages gives 936.
bool LedgerCopy::step(int pages)
{
    if (m_copied)
        return true;
    const int code = sqlite3_backup_step(Sqlite::native(m_backup), pages);
    m_pageCount = sqlite3_backup_pagecount(Sqlite::native(m_backup));
    m_remaining = sqlite3_backup_remaining(Sqlite::native(m_backup));
    switch (code) {
    case SQLITE_OK:
        return false;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // Another program holds the file, or our own connection is inside a
        // write: the next step tries again.
        return false;
    // An error from finishing the backup or closing the piece means it cannot count as whole, so
    // fail throws instead of marking it copied.
    case SQLITE_DONE: {
        const int finished = sqlite3_backup_finish(Sqlite::native(m_backup));
        m_backup = nullptr;
        if (finished != SQLITE_OK)
            fail(finished, QString::fromUtf8(sqlite3_errmsg(Sqlite::native(m_destination))));
        if (sqlite3_close(Sqlite::native(m_destination)) != SQLITE_OK)
            fail(SQLITE_IOERR, QString());
        m_destination = nullptr;
        m_copied = true;
        return true;
    }
    // Any other code, such as a full disk or a damaged source, ends the copy; fail never returns.
    default:
        fail(code, QString::fromUtf8(sqlite3_errstr(code)));
    }
}

// Runs 64-page steps until the copy is done or the time is used up. A step is never cut short, so
// the time can be exceeded by one step, and a limit of 0 still runs one step. Returns whether the
// copy is finished.
bool LedgerCopy::stepFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // 64 pages (256 KiB at the usual page size) take well under a millisecond.
    while (!step(64)) {
        if (clock.elapsed() >= milliseconds)
            return false;
    }
    return true;
}

int LedgerCopy::pageCount() const
{
    return m_pageCount;
}

int LedgerCopy::remainingPages() const
{
    return m_remaining;
}

// Opens a file read-write or a folder as a read-only directory, then calls fsync on it. Returns
// false when either the opening or the sync fails, and errno then gives the reason for the
// caller's message. A folder must be synced for a rename inside it to last.
bool LedgerCopy::syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void LedgerCopy::sync() const
{
    if (!syncPath(m_part, false))
        throw StoreError(QStringLiteral("无法把备份文件 %1 写入磁盘（%2）。").arg(QDir::toNativeSeparators(m_part),
                                                                              QString::fromLocal8Bit(strerror(errno))));
}

// Reads through the engine's already open file for main instead of opening the file a second time,
// taking its length once at the start. After each piece, `stop` is given the bytes done and the
// total; a true answer deletes the target and throws a StoreError whose message is empty.
void LedgerCopy::copyFileOf(Sqlite::Db *db, const QString &target, const QString &sourceName,
                            const std::function<bool(qint64, qint64)> &stop)
{
    sqlite3_file *file = nullptr;
    // A null file pointer, or one without methods, means there is no open file to read.
    if (sqlite3_file_control(Sqlite::native(db), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        throw StoreError(QStringLiteral("无法读取账本文件 %1。").arg(QDir::toNativeSeparators(sourceName)));
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        throw StoreError(QStringLiteral("无法读取账本文件 %1 的长度。").arg(QDir::toNativeSeparators(sourceName)));
    const QByteArray targetName = QFile::encodeName(target);
    // Truncates any earlier file at the target; mode 0644 applies only when the file is created.
    const int out = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw StoreError(QStringLiteral("无法建立文件 %1（%2），请检查那个文件夹的写入权限。")
                             .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(strerror(errno))));
    // Each failure after the target exists closes and deletes it before throwing, so no partial
    // copy is left.
    auto giveUp = [&](const QString &message) {
        ::close(out);
        ::unlink(targetName.constData());
        throw StoreError(message);
    };
    // A piece that stays in the processor's cache between the read and the write:
    // at 1 MiB the copy of a 150 MB ledger took five times as long.
    constexpr int Piece = 1 << 18;
    QByteArray buffer(Piece, Qt::Uninitialized);
    // Example: a ledger of 614400 bytes is read in pieces of 262144, 262144 and 90112 bytes.
    for (sqlite3_int64 at = 0; at < size;) {
        const int amount = int(std::min<sqlite3_int64>(Piece, size - at));
        if (file->pMethods->xRead(file, buffer.data(), amount, at) != SQLITE_OK)
            giveUp(QStringLiteral("读取账本文件 %1 时出错。").arg(QDir::toNativeSeparators(sourceName)));
        // write may take fewer bytes than asked, so it loops; an interrupted call is retried,
        // while zero or an error ends the copy and names a full disk plainly.
        for (int written = 0; written < amount;) {
            const ssize_t done = ::write(out, buffer.constData() + written, size_t(amount - written));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                giveUp(QStringLiteral("无法写入 %1：%2。").arg(QDir::toNativeSeparators(target),
                                                               errno == ENOSPC ? QStringLiteral("磁盘空间已满")
                                                                               : QString::fromLocal8Bit(strerror(errno))));
            written += int(done);
        }
        at += amount;
        if (stop && stop(at, size))
            giveUp(QString());
    }
    // close can report a write error held back until then, so its failure also deletes the target.
    if (::close(out) != 0) {
        ::unlink(targetName.constData());
        throw StoreError(QStringLiteral("无法写入 %1（%2）。").arg(QDir::toNativeSeparators(target),
                                                                  QString::fromLocal8Bit(strerror(errno))));
    }
}

// Syncs the piece before renaming it, so the new name never points at data not yet on disk, then
// syncs the folder so the rename itself lasts; std::rename replaces a target that already exists.
void LedgerCopy::rename(const QString &from, const QString &to)
{
    if (!syncPath(from, false))
        throw StoreError(QStringLiteral("无法把文件 %1 写入磁盘（%2）。").arg(QDir::toNativeSeparators(from),
                                                                          QString::fromLocal8Bit(strerror(errno))));
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw StoreError(QStringLiteral("无法把 %1 改名为 %2（%3）。").arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to),
                                                                     QString::fromLocal8Bit(strerror(errno))));
    // The new name is on disk only once its folder is.
    if (!syncPath(QFileInfo(to).absolutePath(), true))
        throw StoreError(QStringLiteral("无法把文件夹 %1 写入磁盘（%2），%3 的新名字可能没有保存下来。")
                             .arg(QDir::toNativeSeparators(QFileInfo(to).absolutePath()),
                                  QString::fromLocal8Bit(strerror(errno)), QDir::toNativeSeparators(to)));
}

// Works only after step has finished the copy. m_published is set right after the rename, so the
// destructor no longer deletes the old piece path even if the folder sync then throws. Here only
// the folder is synced, not the piece.
void LedgerCopy::publish(const QString &target)
{
    if (!m_copied)
        throw StoreError(QStringLiteral("复制账本还没有完成。"));
    if (std::rename(QFile::encodeName(m_part).constData(), QFile::encodeName(target).constData()) != 0)
        throw StoreError(QStringLiteral("无法把复制好的账本改名为 %1（%2）。").arg(QDir::toNativeSeparators(target),
                                                                               QString::fromLocal8Bit(strerror(errno))));
    m_published = true;
    // The new name is on disk only once its folder is.
    if (!syncPath(QFileInfo(target).absolutePath(), true))
        throw StoreError(QStringLiteral("无法把文件夹 %1 写入磁盘（%2），%3 可能没有保存下来。")
                             .arg(QDir::toNativeSeparators(QFileInfo(target).absolutePath()),
                                  QString::fromLocal8Bit(strerror(errno)), QDir::toNativeSeparators(target)));
}
