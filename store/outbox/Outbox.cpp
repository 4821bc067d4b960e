/*
 * Keeps records saved while the ledger's server was away in a SQLite file of this member's own
 * until they are sent. Every call builds its own Box, which makes the folder, opens the file and
 * runs Create, so no connection outlives a call. pending() and count() answer empty without
 * touching the disk when the file is absent, while add() and sent() create it.
 */
#include "store/outbox/Outbox.h"

#include "store/outbox/OutboxStatements.h"
#include "store/sqlite/Sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

namespace {

// The outbox's file for one call, made with its table when it is missing.
class Box : public Sqlite::File
{
public:
    explicit Box(const QString &path) : Sqlite::File(made(path), Sqlite::File::Create)
    {
        exec(OutboxStatements::Create);
    }

private:
    static QString made(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }
};

} // namespace

Outbox::Outbox(const Location &ledger) : m_path(pathFor(ledger))
{
}

QString Outbox::pathFor(const Location &ledger)
{
    // The member, the server and the database name the file; the digest keeps the name safe whatever they hold.
    const QUrl url(ledger.path);
    // The port defaults to 5432, so a URL that names it and one that leaves it out share one file:
    // member ann, host home, database /ledger give "ann@home:5432/ledger".
    const QString named = url.userName() + u'@' + url.host() + u':' + QString::number(url.port(5432)) + url.path();
    // Only the first 24 hex digits, 96 bits of the SHA-256, name the file.
    const QByteArray digest = QCryptographicHash::hash(named.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("outbox/%1.sqlite").arg(QString::fromLatin1(digest)));
}

QString Outbox::newSaveId()
{
    quint32 words[4];
    // Four 32-bit words are 16 bytes, which toHex() writes as 32 hex digits.
    QRandomGenerator::system()->fillRange(words, 4);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

void Outbox::add(const QString &saveId, const Record &record) const
{
    Box box(m_path);
    Sqlite::Statement add(box.handle(), QByteArray(OutboxStatements::Add), m_path);
    add.bindAt(1, saveId);
    add.bindAt(2, record.item);
    add.bindAt(3, record.quantity);
    add.bindInteger(4, record.amount.units());
    add.bindAt(5, record.day.toString(Qt::ISODate));
    add.bindAt(6, record.category);
    add.bindAt(7, record.note);
    add.run();
}

QList<Outbox::Entry> Outbox::pending() const
{
    // Without this check the Box below would create the folder and an empty file only to read
    // nothing.
    if (!QFile::exists(m_path))
        return {};
    Box box(m_path);
    Sqlite::Statement rows(box.handle(), QByteArray(OutboxStatements::Pending), m_path);
    QList<Entry> entries;
    while (rows.next()) {
        Record record;
        record.item = rows.text(1);
        record.quantity = rows.text(2);
        record.amount = Amount::fromUnits(rows.integer(3));
        record.day = QDate::fromString(rows.text(4), Qt::ISODate);
        record.category = rows.text(5);
        record.note = rows.text(6);
        entries.append({rows.text(0), record});
    }
    return entries;
}

int Outbox::count() const
{
    if (!QFile::exists(m_path))
        return 0;
    Box box(m_path);
    Sqlite::Statement count(box.handle(), QByteArray(OutboxStatements::Count), m_path);
    count.next();
    return int(count.integer(0));
}

void Outbox::sent(const QStringList &saveIds) const
{
    Box box(m_path);
    // IMMEDIATE takes SQLite's write lock at once, before the first delete.
    box.exec(OutboxStatements::Begin);
    try {
        for (const QString &saveId : saveIds) {
            Sqlite::Statement gone(box.handle(), QByteArray(OutboxStatements::Sent), m_path);
            gone.bindAt(1, saveId);
            gone.run();
        }
        box.exec(OutboxStatements::Commit);
    } catch (...) {
        // Rolled back before rethrowing, so either every id leaves or none does.
        Sqlite::rollback(box.handle());
        throw;
    }
}
