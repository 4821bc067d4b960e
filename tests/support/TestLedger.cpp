/*
 * Test fixtures around a ledger. TestLedger keeps a folder as the current directory and reads and
 * writes its SQLite file through a lazily opened connection of its own. While ProgramWindows has
 * moved the ledger to a PostgreSQL database, the same SQL goes there through libpq instead, and
 * the shared movedTo URL chooses the path. BoxRecorder replaces the program's message boxes with a
 * recording sink. The free functions wait for and read lists, change the ledger under an import,
 * and check what undoing it says.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/designed/Unit1.h"
#include "ui/backup/BackupWindow.h"
#include "ui_Unit1.h"
#include "store/sqlite/LedgerMaker.h"
#include "store/grid/ListQuery.h"
#include "support/TestServer.h"
#include "store/sqlite/Statements.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace {
// The server database the open windows' ledger was moved to; empty while they are on the file.
QString &movedTo()
{
    // Function-local static, shared by every TestLedger and set only by ProgramWindows after the
    // copy to the server.
    static QString url;
    return url;
}

// Runs SQL on the server ledger with `values` bound as $1, $2 …; the rows with
// each field as the file would give it: 编号 and counts as integers, amounts as
// numbers, days as ISO text, NULL as an empty QVariant.
QList<QVariantList> onServer(const QString &sql, const QStringList &values = {})
{
    // Each call opens and closes its own connection, and any connection or statement error ends
    // the test run through qFatal.
    PGconn *connection = PQconnectdb(movedTo().toUtf8().constData());
    if (PQstatus(connection) != CONNECTION_OK)
        qFatal("test ledger: cannot reach %s: %s", qPrintable(movedTo()), PQerrorMessage(connection));
    PQclear(PQexec(connection, "SET DateStyle = ISO"));
    QList<QByteArray> bytes;
    QList<const char *> pointers;
    for (const QString &value : values)
        bytes.append(value.toUtf8());
    // Pointers are taken only after every value has been converted. A null QString is passed as a
    // null pointer, which libpq sends as SQL NULL.
    for (qsizetype i = 0; i < values.size(); ++i)
        pointers.append(values[i].isNull() ? nullptr : bytes[i].constData());
    const QByteArray statement = sql.toUtf8();
    // No parameter types are given, so the server infers them; parameters and results both use
    // text format.
    PGresult *result = PQexecParams(connection, statement.constData(), int(values.size()), nullptr,
                                    pointers.constData(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        qFatal("test ledger: %s: %s", statement.constData(), PQerrorMessage(connection));
    QList<QVariantList> rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        QVariantList fields;
        for (int column = 0; column < PQnfields(result); ++column) {
            const QByteArray text(PQgetvalue(result, row, column), PQgetlength(result, row, column));
            if (PQgetisnull(result, row, column)) {
                fields.append(QVariant());
                continue;
            }
            // Columns are converted by their type OID as the comments name. Anything else, dates
            // included, stays text, in ISO form because of the DateStyle set above.
            switch (PQftype(result, column)) {
            case 20: case 21: case 23: fields.append(text.toLongLong()); break;   // int8, int2, int4
            case 700: case 701: case 1700: fields.append(text.toDouble()); break;  // float4, float8, numeric
            default: fields.append(QString::fromUtf8(text));
            }
        }
        rows.append(fields);
    }
    PQclear(result);
    PQfinish(connection);
    return rows;
}
} // namespace

TestLedger::TestLedger(Make make)
    : m_previousFolder(QDir::currentPath())
{
    // Relative paths, such as the ledger name qian.mdb, now resolve inside the temporary folder;
    // NoFile leaves the folder empty.
    QDir::setCurrent(m_dir.path());
    if (make == Empty)
        makeLedger(QStringLiteral("qian.mdb"), false);
}

TestLedger::~TestLedger()
{
    if (m_db)
        sqlite3_close(m_db);
    // The folder is restored in the body, before m_dir is destroyed and removes the temporary
    // folder.
    QDir::setCurrent(m_previousFolder);
}

QString TestLedger::file() const
{
    return m_dir.filePath(QStringLiteral("qian.mdb"));
}

void TestLedger::reopen()
{
    // Closing a null handle does nothing in SQLite, so reopen may be called before any use.
    sqlite3_close(m_db);
    m_db = nullptr;
}

sqlite3 *TestLedger::handle()
{
    if (!m_db) {
        // Creating is for the tests that put a foreign SQLite file in place.
        if (sqlite3_open_v2(file().toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            qFatal("test ledger: cannot open %s", qPrintable(file()));
        // Waits up to five seconds for a lock held by the program's connection instead of failing
        // at once as busy.
        sqlite3_busy_timeout(m_db, 5000);
        // Only the fixture's own writes go unsynced, to keep the suites quick.
        sqlite3_exec(m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    }
    return m_db;
}

QList<QVariantList> TestLedger::query(const QString &sql)
{
    if (!movedTo().isEmpty())
        return onServer(sql);
    QList<QVariantList> rows;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle(), sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        qFatal("test ledger: %s: %s", qPrintable(sql), sqlite3_errmsg(m_db));
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QVariantList row;
        // Fields keep the storage class SQLite reports per value: integers as qint64, reals as
        // double, NULL as an empty QVariant, and text or anything else as UTF-8 text.
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER: row.append(qint64(sqlite3_column_int64(statement, column))); break;
            case SQLITE_FLOAT: row.append(sqlite3_column_double(statement, column)); break;
            case SQLITE_NULL: row.append(QVariant()); break;
            default:
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                             sqlite3_column_bytes(statement, column)));
            }
        }
        rows.append(row);
    }
    sqlite3_finalize(statement);
    // Let the program's own connection see a file nobody holds.
    return rows;
}

void TestLedger::exec(const QString &sql)
{
    if (!movedTo().isEmpty()) {
        onServer(sql);
        return;
    }
    char *error = nullptr;
    if (sqlite3_exec(handle(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("test ledger: %s: %s", qPrintable(sql), error);
}

qint64 TestLedger::add(const QString &item, const QString &quantity, double amount, const QString &day,
                       const QString &category, const QString &note)
{
    if (!movedTo().isEmpty()) {
        // The amount goes as text with 17 significant digits so the double reaches the server
        // unchanged, for example 2.5 as "2.5". The first field of the first returned row is the
        // new 编号, or 0 if none came back.
        const QStringList values{item, quantity, QString::number(amount, 'g', 17), day, category, note};
        return onServer(QStringLiteral("INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                                       "VALUES($1,$2,$3,$4,$5,$6) RETURNING 编号"),
                        values)
            .value(0)
            .value(0)
            .toLongLong();
    }
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(handle(),
                       "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) VALUES(?,?,?,?,?,?)",
                       -1, &statement, nullptr);
    const QList<QString> texts{item, quantity, QString(), day, category, note};
    for (int i = 0; i < texts.size(); ++i) {
        // Placeholder 3 is the amount, bound as a double; the null QString at index 2 of texts
        // only keeps the indexes aligned.
        if (i == 2) {
            sqlite3_bind_double(statement, 3, amount);
            continue;
        }
        if (texts[i].isNull()) {
            sqlite3_bind_null(statement, i + 1);
        } else {
            const QByteArray utf8 = texts[i].toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is destroyed at the end of
            // each iteration.
            sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
    }
    if (sqlite3_step(statement) != SQLITE_DONE)
        qFatal("test ledger: insert failed: %s", sqlite3_errmsg(m_db));
    sqlite3_finalize(statement);
    return sqlite3_last_insert_rowid(m_db);
}

int TestLedger::count()
{
    return query(QStringLiteral("SELECT count(*) FROM qian")).value(0).value(0).toInt();
}

QList<qint64> TestLedger::ids(const QString &where)
{
    QList<qint64> result;
    // `where` is pasted in as written. For example, "编号>2" gives SELECT 编号 FROM qian WHERE 编号>2
    // ORDER BY 编号, and an empty one lists every record.
    const QString sql = QStringLiteral("SELECT 编号 FROM qian ") + (where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where)
        + QStringLiteral(" ORDER BY 编号");
    for (const QVariantList &row : query(sql))
        result.append(row.value(0).toLongLong());
    return result;
}

BoxRecorder::BoxRecorder()
    : answer(QMessageBox::Yes)
{
    setBoxSink([this](Box box, const QString &text, const QString &caption) {
        boxes.append({int(box), text, caption});
        // Only confirmations get the chosen answer; every other box is answered Ok.
        return box == Box::Confirmation ? QMessageBox::StandardButton(answer) : QMessageBox::Ok;
    });
}

BoxRecorder::~BoxRecorder()
{
    setBoxSink({});
}

QStringList BoxRecorder::texts() const
{
    QStringList result;
    for (const RecordedBox &box : boxes)
        result.append(box.text);
    return result;
}

ProgramWindows::ProgramWindows()
{
    // Any value other than server, unset included, creates the forms without moving the ledger.
    if (qgetenv("LEDGERINE_TEST_ENGINE") != "server") {
        CreateForms();
        return;
    }
    // The same ledger on the server: the file as the test made it, moved in whole.
    const QString url = TestServer::freshLedgerUrl();
    if (url.isEmpty())
        qFatal("no PostgreSQL test cluster: run the server suites through ctest");
    const Location server = Location::parse(url);
    LedgerStore::create(server);
    {
        auto file = LedgerStore::open(Location::file(QDir::current().absoluteFilePath(QStringLiteral("qian.mdb"))),
                                      LedgerStore::Hearing::None);
        auto target = LedgerStore::open(server, LedgerStore::Hearing::None);
        copyLedger(*file, *target);
    }
    CreateForms(server);
    // Set only after the forms exist, so from here on TestLedger talks to the server.
    movedTo() = url;
}

ProgramWindows::~ProgramWindows()
{
    // The forms are freed before movedTo is cleared and the databases are dropped.
    FreeForms();
    if (qgetenv("LEDGERINE_TEST_ENGINE") == "server") {
        movedTo().clear();
        TestServer::dropFreshLedgers();
    }
}

bool onServerEngine()
{
    return qgetenv("LEDGERINE_TEST_ENGINE") == "server";
}

void waitForGrid()
{
    // Gives the main grid ten seconds; on a timeout the test function fails here.
    QVERIFY2(QTest::qWaitFor([] { return !Form1->qry1.waiting(); }, 10000), "the grid's rows did not land");
}

QVariantMap expenseValues(const QVariant &item, const QVariant &quantity, const QVariant &amount,
                          const QVariant &day, const QVariant &category, const QVariant &note)
{
    return {{Param::Item, item}, {Param::Quantity, quantity}, {Param::Amount, amount},
            {Param::Day, day},   {Param::Category, category}, {Param::Note, note}};
}

QList<qint64> listedIds(const ListQuery &query, IdOrder order)
{
    QAbstractItemModel *model = query.model();
    // Waits up to ten seconds for the query's rows; on a timeout it warns, and the whole call
    // returns an empty list.
    const auto landed = [&query] {
        if (QTest::qWaitFor([&query] { return !query.waiting(); }, 10000))
            return true;
        qWarning("the list's rows did not land");
        return false;
    };
    if (!landed())
        return {};
    // Each fetchMore may start another load that is not finished yet, so every batch is waited for
    // before asking again.
    while (query.isOpen() && model->canFetchMore(QModelIndex())) {
        model->fetchMore(QModelIndex());
        if (!landed())
            return {};
    }
    QList<qint64> ids;
    for (int row = 0; row < query.rowCount(); ++row)
        ids.append(model->index(row, 0).data().toLongLong());
    if (order == IdOrder::Sorted)
        std::sort(ids.begin(), ids.end());
    return ids;
}

QList<qint64> gridIds()
{
    return listedIds(Form1->qry1);
}

void changeLedgerAfterImport(TestLedger &ledger, const QString &situation, const QString &before, const QString &day)
{
    if (situation == QLatin1String("restore")) {
        runAction([&] { Form1->windows().backup().restoreFrom(before, QDateTime::currentDateTime()); });
        ledger.reopen();
    } else if (situation == QLatin1String("replace")) {
        // The copy is made in the ledger's own folder, so rename replaces the file in one step
        // within one file system.
        const QString swapped = ledger.folder() + QStringLiteral("/swapped.mdb");
        QVERIFY(QFile::copy(before, swapped));
        QVERIFY(std::rename(swapped.toUtf8().constData(), ledger.file().toUtf8().constData()) == 0);
        ledger.reopen();
    } else {
        ledger.exec(QStringLiteral("UPDATE qian SET 消费价格=123.45 WHERE 编号=3"));
        ledger.exec(QStringLiteral("DELETE FROM qian WHERE 编号=4"));
        return;
    }
    // After a restore or swap only record 1 is left, so the three hand-typed records take 编号 2, 3
    // and 4.
    QCOMPARE(ledger.ids(), QList<qint64>{1});
    for (const char *item : {"手记一", "手记二", "手记三"})
        ledger.add(QString::fromUtf8(item), QStringLiteral("1"), 9, day, QStringLiteral("食品费用"), QString());
    QCOMPARE(ledger.ids(), (QList<qint64>{1, 2, 3, 4}));
}

void undoImportAndCheck(TestLedger &ledger, BoxRecorder &boxes, const QString &situation,
                        const QList<qint64> &idsAfter, const QString &said)
{
    // Earlier boxes are cleared so that first and last refer only to this undo.
    boxes.boxes.clear();
    boxes.answer = QMessageBox::Yes;
    Form1->ui->actUndoImport->trigger();
    QCOMPARE(ledger.ids(), idsAfter);
    QVERIFY2(!boxes.boxes.isEmpty() && boxes.boxes.last().text.contains(said), qPrintable(boxes.texts().join('\n')));
    if (situation == QLatin1String("edit")) {
        QCOMPARE(boxes.boxes.first().box, int(Box::Confirmation));
        QVERIFY2(boxes.boxes.first().text.contains(QStringLiteral("另有 1 条导入后被修改过，将保留")),
                 qPrintable(boxes.boxes.first().text));
    } else {
        QCOMPARE(boxes.boxes.size(), 1);   // refused before any question
        QCOMPARE(boxes.boxes.first().box, int(Box::ErrorReport));
        QCOMPARE(ledger.query(QStringLiteral("SELECT count(*) FROM qian WHERE 消费类型 LIKE '手记%'")).value(0).value(0).toInt(), 3);
    }
}

QString changeQuestion(const QString &verb, const QString &typed)
{
    // For example, verb 删除 and typed 5 give 你确定要删除编号为:  5   的消费记录么?
    return QStringLiteral("你确定要") + verb + QStringLiteral("编号为:  ") + typed + QStringLiteral("   的消费记录么?");
}
