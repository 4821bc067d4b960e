// ledgerine-bench: times every operation of the program through its own store
// code (con1, qry1, the statement catalogue, the grid's model) beside the same
// SQL on the raw SQLite API in the same process, checks every answer against
// one computed independently from the records, and measures the main window's
// start-up and memory in a child process. A wrong answer fails the run.
#include "store/document/StoreFeatures.h"
#include "FeatureBench.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ui/common/QtTexts.h"
#include "ui/common/Skin.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/grid/GridModel.h"
#include "store/sqlite/LedgerMaker.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"
#include "ui_Unit1.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ScreenRows = 20;
constexpr int ScreenColumns = 7;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Peak and current resident memory of this process, in KiB.
qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "ledgerine-bench: %s\n", message.toUtf8().constData());
    std::exit(2);
}

// ---------------------------------------------------------------- reference

// What the records hold, read without the store: from the generator's CSV or
// from this tool's own generator. Amounts in ten-thousandths, exact.
struct Reference {
    struct Row {
        int day = 0;        // yyyymmdd
        int category = -1;  // index into texts
        int note = -1;      // index into texts; -1 for empty
        qint64 amount = 0;  // ten-thousandths
        bool present = false;
    };
    std::vector<Row> rows;  // by 编号
    QStringList texts;
    QHash<QString, int> textIndex;
    qint64 count = 0;

    int intern(const QString &text)
    {
        if (text.isEmpty())
            return -1;
        const auto found = textIndex.constFind(text);
        if (found != textIndex.cend())
            return *found;
        texts.append(text);
        textIndex.insert(text, int(texts.size() - 1));
        return int(texts.size() - 1);
    }
    void add(qint64 id, const QString &day, const QString &category, const QString &note, qint64 amount)
    {
        if (id <= 0)
            die(QStringLiteral("编号 %1 不是正整数").arg(id));
        if (size_t(id) >= rows.size())
            rows.resize(size_t(id) + 1);
        Row &row = rows[size_t(id)];
        if (row.present)
            die(QStringLiteral("编号 %1 出现两次").arg(id));
        row.day = dayNumber(day);
        row.category = intern(category);
        row.note = intern(note);
        row.amount = amount;
        row.present = true;
        ++count;
    }
    static int dayNumber(const QString &iso)
    {
        const QDate day = QDate::fromString(iso, Qt::ISODate);
        return day.isValid() ? day.year() * 10000 + day.month() * 100 + day.day() : 0;
    }
    int textId(const QString &text) const { return text.isEmpty() ? -1 : textIndex.value(text, -2); }
};

// "12.5", "-3.07" -> ten-thousandths, exactly; false for anything else.
bool parseUnits(const QString &text, qint64 &units)
{
    QString plain = text.trimmed();
    bool negative = plain.startsWith(QLatin1Char('-'));
    if (negative || plain.startsWith(QLatin1Char('+')))
        plain.remove(0, 1);
    const qsizetype point = plain.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? plain : plain.left(point);
    QString fraction = point < 0 ? QString() : plain.mid(point + 1);
    if (fraction.size() > 4 || (whole.isEmpty() && fraction.isEmpty()))
        return false;
    bool ok = true;
    const qint64 wholeValue = whole.isEmpty() ? 0 : whole.toLongLong(&ok);
    if (!ok)
        return false;
    const qint64 fractionValue = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("0000").left(4 - fraction.size())).toLongLong(&ok);
    if (!ok)
        return false;
    units = (wholeValue * 10000 + fractionValue) * (negative ? -1 : 1);
    return true;
}

// One CSV record (RFC 4180 quoting); false at the end of the input.
bool readCsvRecord(QTextStream &in, QStringList &fields)
{
    fields.clear();
    if (in.atEnd())
        return false;
    QString field;
    bool quoted = false;
    while (!in.atEnd()) {
        QString line = in.readLine();
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                        field += c;
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    field += c;
                }
            } else if (c == QLatin1Char('"')) {
                quoted = true;
            } else if (c == QLatin1Char(',')) {
                fields.append(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (!quoted)
            break;
        field += QLatin1Char('\n');
    }
    fields.append(field);
    return true;
}

Reference readCsv(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("无法读取 %1").arg(fileName));
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QStringList fields;
    readCsvRecord(in, fields);
    const QStringList expected{Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day, Field::Category,
                               Field::Note};
    if (fields != expected)
        die(QStringLiteral("%1 的标题行不是七个字段名").arg(fileName));
    Reference reference;
    while (readCsvRecord(in, fields)) {
        if (fields.size() == 1 && fields.first().isEmpty())
            continue;
        qint64 units = 0;
        if (fields.size() != 7 || !parseUnits(fields.at(3), units))
            die(QStringLiteral("%1: 无法读取的记录 %2").arg(fileName, fields.join(QLatin1Char(','))));
        reference.add(fields.at(0).toLongLong(), fields.at(4), fields.at(5), fields.at(6), units);
    }
    return reference;
}

// A small deterministic ledger of the program's own layout, for the smoke
// check: about twenty records a day from 2009-06-20, amounts to the cent.
Reference makeLedgerFile(const QString &fileName, int records)
{
    makeLedger(fileName, false);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        die(QStringLiteral("无法打开 %1").arg(fileName));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) VALUES(?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    const QStringList categories = categoryList();
    const QStringList notes = notePresets();
    quint64 state = 20090711;
    auto next = [&state](quint64 bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    Reference reference;
    QDate day(2009, 6, 20);
    int leftToday = 12 + int(next(17));
    for (int i = 0; i < records; ++i) {
        if (leftToday-- == 0) {
            day = day.addDays(1);
            leftToday = 12 + int(next(17));
        }
        const QString category = categories.at(next(5) < 3 ? 0 : qsizetype(next(quint64(categories.size()))));
        const quint64 pick = next(100);
        const QString note = pick < 54 ? notes.at(qsizetype(next(quint64(notes.size()))))
                                       : pick < 72 ? QStringLiteral("超市 %1号").arg(next(40)) : QString();
        const qint64 cents = 10 + qint64(next(50000));
        const QByteArray item = QStringLiteral("物品%1").arg(next(300)).toUtf8();
        const QByteArray dayText = ledgerDateText(day).toUtf8();
        const QByteArray categoryText = category.toUtf8();
        const QByteArray noteText = note.toUtf8();
        sqlite3_bind_text(insert, 1, item.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "1", -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, double(cents) / 100);
        sqlite3_bind_text(insert, 4, dayText.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, categoryText.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, noteText.constData(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            die(QStringLiteral("生成账本失败：%1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_reset(insert);
        reference.add(sqlite3_last_insert_rowid(db), ledgerDateText(day), category, note, cents * 100);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return reference;
}

// How long the disk takes to make 4 KiB durable, beside the ledger: every
// committed change waits for four such syncs (journal, folder, journal, file).
double syncLatencyMs()
{
    QFile probe(QStringLiteral("sync-probe.tmp"));
    if (!probe.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray block(4096, 'x');
    std::vector<double> times;
    for (int run = 0; run < 30; ++run) {
        probe.seek(0);
        probe.write(block);
        probe.flush();
        const auto start = std::chrono::steady_clock::now();
        fdatasync(probe.handle());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    probe.remove();
    return median(times);
}

// ---------------------------------------------------------------- raw floor

class RawLedger
{
public:
    explicit RawLedger(const QString &fileName)
    {
        if (sqlite3_open_v2(fileName.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            die(QStringLiteral("无法打开 %1").arg(fileName));
        sqlite3_busy_timeout(m_db, 2000);
        exec("PRAGMA synchronous=FULL");
    }
    ~RawLedger() { sqlite3_close(m_db); }

    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            die(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(error)));
    }
    sqlite3_stmt *prepare(const QByteArray &sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
            die(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(m_db))));
        return statement;
    }
    static void bind(sqlite3_stmt *statement, const QVariantMap &parameters)
    {
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            const int index = sqlite3_bind_parameter_index(statement, (QLatin1Char(':') + it.key()).toUtf8().constData());
            if (it.value().typeId() == QMetaType::Double) {
                sqlite3_bind_double(statement, index, it.value().toDouble());
            } else if (it.value().typeId() == QMetaType::LongLong) {
                sqlite3_bind_int64(statement, index, it.value().toLongLong());
            } else {
                const QByteArray text = it.value().toString().toUtf8();
                sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
    }
    // Rows of the statement; the first `screen` rows' fields become texts as
    // the grid would need them. Returns the row count (all rows unless limited).
    qint64 list(const QString &sql, const QVariantMap &parameters, int limit, qint64 &touched)
    {
        sqlite3_stmt *statement = prepare(sql.toUtf8());
        bind(statement, parameters);
        qint64 rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (rows < ScreenRows) {
                // The first screen's display texts, as the engine gives them: the grid's work, without its formats.
                for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                    touched += QString::fromUtf8(text, sqlite3_column_bytes(statement, column)).size();
                }
            }
            if (++rows == limit)
                break;
        }
        sqlite3_finalize(statement);
        return rows;
    }
    double total(const QString &sql, const QVariantMap &parameters)
    {
        sqlite3_stmt *statement = prepare(sql.toUtf8());
        bind(statement, parameters);
        double value = 0;
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_double(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    int change(const QString &sql, const QVariantMap &parameters)
    {
        sqlite3_stmt *statement = prepare(sql.toUtf8());
        bind(statement, parameters);
        const int step = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE)
            die(QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(sqlite3_errmsg(m_db))));
        return sqlite3_changes(m_db);
    }
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *statement = prepare(sql);
        const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    }
    QVariantList row(qint64 id)
    {
        sqlite3_stmt *statement = prepare("SELECT 消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM qian WHERE 编号=?");
        sqlite3_bind_int64(statement, 1, id);
        QVariantList values;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 6; ++column) {
                if (column == 2)
                    values.append(sqlite3_column_double(statement, column));
                else
                    values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column))));
            }
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3 *m_db = nullptr;
};

// ---------------------------------------------------------------- the run

struct Options {
    QString ledger;
    QString csv;
    int make = 0;
    int runs = 15;
    int writeRuns = 30;
    int startupRuns = 5;
    bool startup = true;
    QString month;
    QString day;
    QString category;
    QString note;
    QString json;
    QString only;   // one operation, for profiling
};

// A row of the table: the designed operations' own, and each new window's figure as it reported it.
struct Result : FeatureBench::Figure {
    QString kind;   // list, total, write, feature
    double floorAll = -1;   // lists: raw, stepping through every row (not what the grid does)
};

class Bench
{
public:
    Bench(const Options &options, const Reference &reference)
        : m_options(options), m_reference(reference), m_con1(QStringLiteral("con1")),
          m_qry1(QStringLiteral("qry1"), m_con1), m_raw(QStringLiteral("qian.mdb"))
    {
        const QDate first = QDate::fromString(options.month + QStringLiteral("-01"), Qt::ISODate);
        if (!first.isValid())
            die(QStringLiteral("月份 %1 不是 YYYY-MM").arg(options.month));
        m_monthFirst = ledgerDateText(first);
        m_monthLast = ledgerDateText(first.addMonths(1).addDays(-1));
    }

    bool run();
    QList<Result> results;
    QStringList failures;
    double syncBeforeWritesMs = -1;
    double syncAfterWritesMs = -1;

private:
    struct ListCase {
        QString name;
        QString statement;
        QVariantMap parameters;
        std::function<bool(const Reference::Row &)> match;
    };
    QList<ListCase> listCases() const;
    void timeList(const ListCase &list);
    void timeTotal(const QString &name, const QString &statement, const QVariantMap &parameters,
                   const std::function<bool(const Reference::Row &)> &match);
    void timeWrites();
    void checkList(const ListCase &list, Result &result);
    qint64 oursList(const ListCase &list);
    void fail(const QString &what) { failures.append(what); }

    const Options &m_options;
    const Reference &m_reference;
    StoreConnection m_con1;
    ListQuery m_qry1;
    RawLedger m_raw;
    QString m_monthFirst;
    QString m_monthLast;
};

QList<Bench::ListCase> Bench::listCases() const
{
    const Reference &ref = m_reference;
    const int day = Reference::dayNumber(m_options.day);
    const int category = ref.textId(m_options.category);
    const int note = ref.textId(m_options.note);
    const int first = Reference::dayNumber(m_monthFirst);
    const int last = Reference::dayNumber(m_monthLast);
    return {
        {QStringLiteral("list all"), Statements::ListAll, {}, [](const Reference::Row &) { return true; }},
        {QStringLiteral("list by date"), Statements::ListByDate, {{QStringLiteral("date"), m_options.day}},
         [day](const Reference::Row &row) { return row.day == day; }},
        {QStringLiteral("list by category"), Statements::ListByCategory,
         {{QStringLiteral("category"), m_options.category}},
         [category](const Reference::Row &row) { return row.category == category; }},
        {QStringLiteral("list by date and category"), Statements::ListByDateCategory,
         {{QStringLiteral("date"), m_options.day}, {QStringLiteral("category"), m_options.category}},
         [day, category](const Reference::Row &row) { return row.day == day && row.category == category; }},
        {QStringLiteral("list by note"), Statements::ListByNote, {{QStringLiteral("note"), m_options.note}},
         [note](const Reference::Row &row) { return row.note == note; }},
        {QStringLiteral("list by month"), Statements::ListByMonth,
         {{QStringLiteral("p1"), m_monthFirst}, {QStringLiteral("p2"), m_monthLast}},
         [first, last](const Reference::Row &row) { return row.day >= first && row.day <= last; }},
    };
}

// The program's way: load the statement into qry1, open it, and paint the
// first screen (data() of the first rows, as the grid asks for them).
qint64 Bench::oursList(const ListCase &list)
{
    m_qry1.close();
    m_qry1.clearText();
    m_qry1.addLine(list.statement);
    for (auto it = list.parameters.cbegin(); it != list.parameters.cend(); ++it)
        m_qry1.setParameter(it.key(), it.value());
    m_qry1.open();
    const QAbstractItemModel *model = m_qry1.model();
    const int rows = std::min(ScreenRows, model->rowCount());
    qint64 touched = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < ScreenColumns && column < model->columnCount(); ++column)
            touched += model->index(row, column).data().toString().size();
    }
    return touched;
}

void Bench::timeList(const ListCase &list)
{
    Result result;
    result.name = list.name;
    result.kind = QStringLiteral("list");
    std::vector<double> ours, all, screen;
    qint64 touched = 0;
    oursList(list);   // warm
    m_raw.list(list.statement, list.parameters, -1, touched);
    for (int run = 0; run < m_options.runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        touched += oursList(list);
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        m_raw.list(list.statement, list.parameters, -1, touched);
        all.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        m_raw.list(list.statement, list.parameters, ScreenRows, touched);
        screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    result.ours = median(ours);
    // The floor is the raw first screen: prepare, bind, the first rows' fields.
    result.floor = median(screen);
    result.floorAll = median(all);
    result.runs = m_options.runs;
    checkList(list, result);
    results.append(result);
}

// Every row of the open list against the records: the count, each 编号 once
// and matching the question, and the first screen's fields as recorded.
void Bench::checkList(const ListCase &list, Result &result)
{
    oursList(list);
    qint64 expected = 0;
    for (const Reference::Row &row : m_reference.rows)
        expected += row.present && list.match(row);
    QAbstractItemModel *model = m_qry1.model();
    // The rest of the list, as the grid reads it when scrolled to the end.
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    result.answer = QString::number(model->rowCount());
    result.expected = QString::number(expected);
    bool ok = model->rowCount() == expected && model->columnCount() == ScreenColumns;
    std::vector<bool> seen(m_reference.rows.size(), false);
    for (int row = 0; ok && row < model->rowCount(); ++row) {
        const qint64 id = model->index(row, 0).data(Qt::EditRole).toLongLong();
        if (id <= 0 || size_t(id) >= seen.size() || seen[size_t(id)] || !m_reference.rows[size_t(id)].present
            || !list.match(m_reference.rows[size_t(id)])) {
            fail(QStringLiteral("%1: 第 %2 行的编号 %3 不该在列表中").arg(list.name).arg(row).arg(id));
            ok = false;
            break;
        }
        seen[size_t(id)] = true;
        if (row < ScreenRows) {
            const Reference::Row &expectedRow = m_reference.rows[size_t(id)];
            const qint64 amount = amountUnits(model->index(row, 3).data(Qt::EditRole).toDouble());
            const QString day = model->index(row, 4).data(Qt::EditRole).toString();
            const QString category = model->index(row, 5).data(Qt::EditRole).toString();
            const QString note = model->index(row, 6).data(Qt::EditRole).toString();
            if (amount != expectedRow.amount || Reference::dayNumber(day) != expectedRow.day
                || m_reference.textId(category) != expectedRow.category || m_reference.textId(note) != expectedRow.note) {
                fail(QStringLiteral("%1: 编号 %2 的字段与记录不符").arg(list.name).arg(id));
                ok = false;
            }
        }
    }
    if (model->rowCount() != expected)
        fail(QStringLiteral("%1: 列出 %2 行，应为 %3 行").arg(list.name).arg(model->rowCount()).arg(expected));
    m_qry1.close();
    result.ok = ok;
}

void Bench::timeTotal(const QString &name, const QString &statement, const QVariantMap &parameters,
                      const std::function<bool(const Reference::Row &)> &match)
{
    Result result;
    result.name = name;
    result.kind = QStringLiteral("total");
    qint64 expected = 0;
    for (const Reference::Row &row : m_reference.rows)
        expected += row.present && match(row) ? row.amount : 0;
    std::vector<double> ours, floor;
    double oursValue = m_con1.total(statement, parameters);
    double floorValue = m_raw.total(statement, parameters);
    for (int run = 0; run < m_options.runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        oursValue = m_con1.total(statement, parameters);
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        floorValue = m_raw.total(statement, parameters);
        floor.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    result.ours = median(ours);
    result.floor = median(floor);
    result.runs = m_options.runs;
    result.answer = numberText(oursValue);
    result.expected = plainAmountText(expected);
    // Exact to the ten-thousandth, both ways, and the shown text is that number.
    result.ok = amountUnits(oursValue) == expected && amountUnits(floorValue) == expected
        && amountUnits(result.answer.toDouble()) == expected;
    if (!result.ok)
        fail(QStringLiteral("%1: 得到 %2，应为 %3").arg(name, result.answer, result.expected));
    results.append(result);
}

void Bench::timeWrites()
{
    // Start from a quiet disk, as the peers' write runs do: what the copy and
    // the new indexes left for the kernel to write would land in these syncs.
    ::sync();
    syncBeforeWritesMs = syncLatencyMs();
    const qint64 before = m_raw.integer("SELECT count(*) FROM qian");
    QVariantMap values{{Param::Item, QStringLiteral("测试物品")}, {Param::Quantity, QStringLiteral("2个")},
                       {Param::Amount, 12.34}, {Param::Day, m_options.day},
                       {Param::Category, m_options.category}, {Param::Note, m_options.note}};
    const QString insertText = Statements::InsertExpense.join(QStringLiteral("\r\n"));
    std::vector<double> times[6];
    bool ok[3] = {true, true, true};
    auto timed = [](std::vector<double> &into, const std::function<void()> &work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (int run = 0; run < m_options.writeRuns; ++run) {
        for (int way = 0; way < 2; ++way) {   // 0 ours, 1 floor
            QVariantMap changed = values;
            changed[Param::Amount] = 56.78 + run;
            changed[Param::Note] = QStringLiteral("改过");
            timed(times[way * 3 + 0], [&] {
                if (way == 0) {
                    m_qry1.close();
                    m_qry1.setLines(Statements::InsertExpense);
                    m_qry1.setParameters(values);
                    m_qry1.execute();
                } else {
                    m_raw.change(insertText, values);
                }
            });
            const qint64 id = m_raw.integer("SELECT max(编号) FROM qian");
            ok[0] = ok[0] && m_raw.integer("SELECT count(*) FROM qian") == before + 1
                && m_raw.row(id).value(2).toDouble() == 12.34 && m_raw.row(id).value(0) == values.value(Param::Item);
            changed[Param::Id] = id;
            timed(times[way * 3 + 1], [&] {
                if (way == 0) {
                    m_qry1.close();
                    m_qry1.clearText();
                    m_qry1.setText(Statements::UpdateExpense);
                    m_qry1.setParameters(changed);
                    m_qry1.execute();
                } else {
                    m_raw.change(Statements::UpdateExpense, changed);
                }
            });
            ok[1] = ok[1] && m_raw.row(id).value(2).toDouble() == 56.78 + run
                && m_raw.row(id).value(5).toString() == QStringLiteral("改过");
            const QVariantMap which{{Param::Id, id}};
            timed(times[way * 3 + 2], [&] {
                if (way == 0) {
                    m_qry1.close();
                    m_qry1.clearText();
                    m_qry1.setText(Statements::DeleteExpense);
                    m_qry1.setParameter(Param::Id, id);
                    m_qry1.execute();
                } else {
                    m_raw.change(Statements::DeleteExpense, which);
                }
            });
            ok[2] = ok[2] && m_raw.row(id).isEmpty();
        }
    }
    syncAfterWritesMs = syncLatencyMs();
    const qint64 after = m_raw.integer("SELECT count(*) FROM qian");
    const QString names[3] = {QStringLiteral("insert, committed"), QStringLiteral("update, committed"),
                              QStringLiteral("delete, committed")};
    for (int what = 0; what < 3; ++what) {
        Result result;
        result.name = names[what];
        result.kind = QStringLiteral("write");
        result.ours = median(times[what]);
        result.floor = median(times[3 + what]);
        result.runs = m_options.writeRuns;
        result.ok = ok[what] && after == before;
        result.answer = QString::number(after);
        result.expected = QString::number(before);
        if (!result.ok)
            fail(QStringLiteral("%1: 记录与预期不符").arg(names[what]));
        results.append(result);
    }
}

bool Bench::run()
{
    // Durable as the program writes: rollback journal, synchronous FULL.
    m_con1.ensureOpen();
    const QString journal = m_con1.firstValue(QStringLiteral("PRAGMA journal_mode")).toString();
    const int synchronous = m_con1.firstValue(QStringLiteral("PRAGMA synchronous")).toInt();
    if (journal.compare(QStringLiteral("delete"), Qt::CaseInsensitive) != 0 || synchronous != 2)
        fail(QStringLiteral("账本的写入方式不是 rollback journal + synchronous FULL（%1, %2）").arg(journal).arg(synchronous));

    const auto wanted = [this](const QString &name) { return m_options.only.isEmpty() || m_options.only == name; };
    for (const ListCase &list : listCases()) {
        if (wanted(list.name))
            timeList(list);
    }
    const int day = Reference::dayNumber(m_options.day);
    const int category = m_reference.textId(m_options.category);
    const int first = Reference::dayNumber(m_monthFirst);
    const int last = Reference::dayNumber(m_monthLast);
    if (!m_options.only.isEmpty()) {
        if (wanted(QStringLiteral("writes")))
            timeWrites();
        return failures.isEmpty();
    }
    timeTotal(QStringLiteral("day total"), Statements::DaySumDirect, {{QStringLiteral("date"), m_options.day}},
              [day](const Reference::Row &row) { return row.day == day; });
    timeTotal(QStringLiteral("month total"), Statements::MonthSumDirect,
              {{QStringLiteral("p1"), m_monthFirst}, {QStringLiteral("p2"), m_monthLast}},
              [first, last](const Reference::Row &row) { return row.day >= first && row.day <= last; });
    timeTotal(QStringLiteral("month and category total"), Statements::MonthCategorySumDirect,
              {{QStringLiteral("p1"), m_monthFirst}, {QStringLiteral("p2"), m_monthLast},
               {QStringLiteral("p3"), m_options.category}},
              [first, last, category](const Reference::Row &row) {
                  return row.day >= first && row.day <= last && row.category == category;
              });
    timeWrites();
    return failures.isEmpty();
}

// ---------------------------------------------------------------- start-up

// The child: the main window as the program starts it, on a given ledger;
// reports when the grid's first rows are painted, then scrolls through all.
int startupChild(int argc, char *argv[], bool scroll)
{
    QApplication app(argc, argv);
    applySkin(app);
    installQtTexts(app);
    QStringList boxes;
    setBoxSink([&boxes](Box, const QString &text, const QString &) {
        boxes.append(text);
        return QMessageBox::Ok;
    });
    CreateForms();
    QTableView *grid = Form1->ui->dbgrd1;
    qint64 paintedNs = 0;
    qint64 checkedNs = 0;   // the look over the whole file, which follows the first paint, has passed
    QTimer checking;
    QObject::connect(&checking, &QTimer::timeout, &app, [&] {
        if (Form1->ledger.connection().integrityCheckDue())
            return;
        checkedNs = monotonicNs();
        app.quit();
    });
    struct Probe : QObject {
        std::function<bool(QEvent *)> onEvent;
        bool eventFilter(QObject *, QEvent *event) override { return onEvent(event); }
    } probe;
    probe.onEvent = [&](QEvent *event) {
        if (event->type() == QEvent::Paint && paintedNs == 0 && grid->model()->rowCount() > 0) {
            paintedNs = -1;
            // Right after this paint has been delivered.
            QTimer::singleShot(0, &app, [&] {
                paintedNs = monotonicNs();
                checking.start(1);
            });
        }
        return false;
    };
    grid->viewport()->installEventFilter(&probe);
    Form1->show();
    QTimer::singleShot(60000, &app, [&] { app.quit(); });
    app.exec();
    QJsonObject out;
    out[QStringLiteral("painted_ns")] = double(paintedNs);
    out[QStringLiteral("checked_ns")] = double(checkedNs);
    out[QStringLiteral("rows")] = grid->model()->rowCount();
    out[QStringLiteral("boxes")] = QJsonArray::fromStringList(boxes);
    out[QStringLiteral("hwm_listed_kib")] = double(statusKiB("VmHWM:"));
    out[QStringLiteral("first_id")] = grid->model()->index(0, 0).data().toString();
    bool ok = paintedNs > 0 && checkedNs > 0 && boxes.isEmpty();
    if (scroll && ok) {
        // Page by page to the bottom, painting each screen and checking that
        // each row shown is the record of its place (编号 1..N, in order).
        QScrollBar *bar = grid->verticalScrollBar();
        const auto start = std::chrono::steady_clock::now();
        qint64 checked = 0;
        int nextExpected = 0;
        int helped = 0;
        bar->setValue(0);
        for (;;) {
            grid->viewport()->repaint();
            const int top = grid->rowAt(0);
            int bottom = grid->rowAt(grid->viewport()->height() - 1);
            if (bottom < 0)
                bottom = grid->model()->rowCount() - 1;
            for (int row = std::max(top, nextExpected); row <= bottom; ++row) {
                if (grid->model()->index(row, 0).data().toLongLong() != row + 1)
                    ok = false;
                ++checked;
            }
            nextExpected = std::max(nextExpected, bottom + 1);
            if (bar->value() >= bar->maximum()) {
                // At the end of the known rows the view itself asks for more;
                // let its layout catch up before looking again.
                QCoreApplication::processEvents();
                if (bar->value() >= bar->maximum() && grid->model()->canFetchMore(QModelIndex())) {
                    grid->model()->fetchMore(QModelIndex());
                    QCoreApplication::processEvents();
                    ++helped;
                }
                if (bar->value() >= bar->maximum() && nextExpected < grid->model()->rowCount())
                    grid->doItemsLayout();   // the delayed layout, now: the scroll bar learns of the new rows
                if (bar->value() >= bar->maximum() && !grid->model()->canFetchMore(QModelIndex())
                    && nextExpected >= grid->model()->rowCount())
                    break;
            }
            bar->setValue(std::min(bar->value() + std::max(1, bar->pageStep()), bar->maximum()));
        }
        out[QStringLiteral("scroll_fetches_by_bench")] = helped;
        out[QStringLiteral("scroll_ms")] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        out[QStringLiteral("scroll_rows_checked")] = double(checked);
        out[QStringLiteral("rows_after_scroll")] = grid->model()->rowCount();
        ok = ok && checked == grid->model()->rowCount();
        out[QStringLiteral("hwm_scrolled_kib")] = double(statusKiB("VmHWM:"));
    }
    out[QStringLiteral("ok")] = ok;
    FreeForms();
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return ok ? 0 : 1;
}

QJsonObject runStartupChild(const QString &program, const QString &folder, bool scroll)
{
    QStringList arguments{QStringLiteral("--startup-child")};
    if (scroll)
        arguments.append(QStringLiteral("--scroll"));
    const qint64 startNs = monotonicNs();
    QJsonObject out = FeatureBench::runProgram(program, folder, arguments);
    if (out.isEmpty())
        die(QStringLiteral("启动测量的子进程没有结束"));
    out[QStringLiteral("startup_ms")] = (out.value(QStringLiteral("painted_ns")).toDouble() - double(startNs)) / 1e6;
    out[QStringLiteral("checked_ms")] = (out.value(QStringLiteral("checked_ns")).toDouble() - double(startNs)) / 1e6;
    return out;
}

void printResults(const QList<Result> &results)
{
    std::printf("%-28s %12s %12s %8s %14s  %-14s %-14s %s\n", "operation", "ours ms", "raw ms", "ratio", "raw all rows",
                "answer", "expected", "ok");
    for (const Result &result : results) {
        std::printf("%-28s %12.4f %12.4f %7.2fx %14s  %-14s %-14s %s\n", result.name.toUtf8().constData(),
                    result.ours, result.floor, result.floor > 0 ? result.ours / result.floor : 0.0,
                    result.floorAll < 0 ? "" : QByteArray::number(result.floorAll, 'f', 4).constData(),
                    result.answer.toUtf8().constData(),
                    result.expected.toUtf8().constData(), result.ok ? "yes" : "NO");
        if (!result.floorWhat.isEmpty())
            std::printf("%-28s (raw: %s)\n", "", result.floorWhat.toUtf8().constData());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    installStoreFeatures();
    int childExit = 0;
    if (FeatureBench::runChild(argc, argv, childExit))
        return childExit;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--startup-child") == 0) {
            bool scroll = false;
            for (int j = 1; j < argc; ++j)
                scroll = scroll || qstrcmp(argv[j], "--scroll") == 0;
            return startupChild(argc, argv, scroll);
        }
    }

    // The new windows' operations run real widgets (offscreen).
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the program's store operations beside raw SQLite, checks every answer, measures start-up and memory."));
    parser.addHelpOption();
    const QCommandLineOption ledgerOption(QStringLiteral("ledger"), QStringLiteral("SQLite ledger to copy and time"), QStringLiteral("file"));
    const QCommandLineOption csvOption(QStringLiteral("csv"), QStringLiteral("the same records as CSV (the reference)"), QStringLiteral("file"));
    const QCommandLineOption makeOption(QStringLiteral("make"), QStringLiteral("make a ledger of N records instead"), QStringLiteral("N"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("timed runs per read (default 15)"), QStringLiteral("R"), QStringLiteral("15"));
    const QCommandLineOption writeRunsOption(QStringLiteral("write-runs"), QStringLiteral("timed runs per write (default 30)"), QStringLiteral("R"), QStringLiteral("30"));
    const QCommandLineOption startupRunsOption(QStringLiteral("startup-runs"), QStringLiteral("start-ups timed (default 5)"), QStringLiteral("R"), QStringLiteral("5"));
    const QCommandLineOption noStartupOption(QStringLiteral("no-startup"), QStringLiteral("skip start-up and scrolling"));
    const QCommandLineOption monthOption(QStringLiteral("month"), QStringLiteral("YYYY-MM (default 2009-07)"), QStringLiteral("month"), QStringLiteral("2009-07"));
    const QCommandLineOption dayOption(QStringLiteral("day"), QStringLiteral("YYYY-MM-DD (default 2009-07-11)"), QStringLiteral("day"), QStringLiteral("2009-07-11"));
    const QCommandLineOption categoryOption(QStringLiteral("category"), QStringLiteral("default 食品费用"), QStringLiteral("text"), QStringLiteral("食品费用"));
    const QCommandLineOption noteOption(QStringLiteral("note"), QStringLiteral("default 水果"), QStringLiteral("text"), QStringLiteral("水果"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("time one list (its name) or \"writes\", for profiling"), QStringLiteral("name"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("write the results here"), QStringLiteral("file"));
    parser.addOptions({ledgerOption, csvOption, makeOption, runsOption, writeRunsOption, startupRunsOption,
                       noStartupOption, monthOption, dayOption, categoryOption, noteOption, jsonOption, onlyOption});
    parser.process(app);

    Options options;
    options.ledger = parser.value(ledgerOption);
    options.csv = parser.value(csvOption);
    options.make = parser.value(makeOption).toInt();
    options.runs = std::max(1, parser.value(runsOption).toInt());
    options.writeRuns = std::max(1, parser.value(writeRunsOption).toInt());
    options.startupRuns = std::max(1, parser.value(startupRunsOption).toInt());
    options.startup = !parser.isSet(noStartupOption);
    options.month = parser.value(monthOption);
    options.day = parser.value(dayOption);
    options.category = parser.value(categoryOption);
    options.note = parser.value(noteOption);
    options.only = parser.value(onlyOption);
    options.json = QFileInfo(parser.value(jsonOption)).absoluteFilePath();
    if ((options.make > 0) == !options.ledger.isEmpty() || options.ledger.isEmpty() != options.csv.isEmpty())
        die(QStringLiteral("用 --ledger FILE --csv FILE，或 --make N"));

    QTemporaryDir work;
    const QString folder = work.path();
    const QString ledgerFile = QDir(folder).filePath(QStringLiteral("qian.mdb"));
    Reference reference;
    const auto prepareStart = std::chrono::steady_clock::now();
    if (options.make > 0) {
        QDir::setCurrent(folder);
        reference = makeLedgerFile(QStringLiteral("qian.mdb"), options.make);
    } else {
        reference = readCsv(options.csv);
        if (!QFile::copy(options.ledger, ledgerFile))
            die(QStringLiteral("无法复制 %1").arg(options.ledger));
        QDir::setCurrent(folder);
        // Ledgers made by other tools lack the program's indexes.
        addLedgerIndexes(QStringLiteral("qian.mdb"));
    }
    const double prepareMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - prepareStart).count();
    std::printf("ledger: %lld records, %s (indexes added: qian_day, qian_category_day, qian_note, qian_item), %.0f ms\n",
                qlonglong(reference.count), options.make > 0 ? "made here" : qPrintable(options.ledger), prepareMs);

    QList<Result> results;
    QStringList failures;
    qint64 hwmOps = 0;
    double syncMs[2] = {-1, -1};
    try {
        Bench bench(options, reference);
        bench.run();
        results = bench.results;
        failures = bench.failures;
        hwmOps = statusKiB("VmHWM:");
        FeatureBench::Context features;
        features.folder = folder;
        features.records = reference.count;
        features.runs = options.runs;
        features.writeRuns = options.writeRuns;
        features.month = options.month;
        features.day = options.day;
        features.category = options.category;
        features.note = options.note;
        features.report = [&results](const FeatureBench::Figure &figure) {
            Result result;
            static_cast<FeatureBench::Figure &>(result) = figure;
            result.kind = QStringLiteral("feature");
            results.append(result);
        };
        features.fail = [&failures](const QString &what) { failures.append(what); };
        if (options.only.isEmpty() || FeatureBench::names().contains(options.only))
            FeatureBench::runAll(features, options.only);
        syncMs[0] = bench.syncBeforeWritesMs;
        syncMs[1] = bench.syncAfterWritesMs;
    } catch (const StoreError &failure) {
        failures.append(failure.message());
    }
    printResults(results);
    if (syncMs[0] >= 0)
        std::printf("disk: fdatasync of 4 KiB, median %.2f ms before the changes, %.2f ms after\n", syncMs[0], syncMs[1]);

    QJsonObject out;
    out[QStringLiteral("records")] = double(reference.count);
    out[QStringLiteral("sqlite")] = QString::fromUtf8(sqlite3_libversion());
    out[QStringLiteral("qt")] = QString::fromUtf8(qVersion());
    out[QStringLiteral("cpu")] = QSysInfo::currentCpuArchitecture();
    out[QStringLiteral("ops_hwm_kib")] = double(hwmOps);
    out[QStringLiteral("fdatasync_ms")] = QJsonArray{syncMs[0], syncMs[1]};
    QJsonArray operations;
    for (const Result &result : results) {
        operations.append(QJsonObject{{QStringLiteral("name"), result.name},
                                      {QStringLiteral("kind"), result.kind},
                                      {QStringLiteral("ours_ms"), result.ours},
                                      {QStringLiteral("raw_ms"), result.floor},
                                      {QStringLiteral("raw_all_rows_ms"), result.floorAll},
                                      {QStringLiteral("runs"), result.runs},
                                      {QStringLiteral("answer"), result.answer},
                                      {QStringLiteral("expected"), result.expected},
                                      {QStringLiteral("ok"), result.ok},
                                      {QStringLiteral("raw_what"), result.floorWhat}});
    }
    out[QStringLiteral("operations")] = operations;

    if (options.startup && failures.isEmpty()) {
        const QString program = QCoreApplication::applicationFilePath();
        std::vector<double> startups, listed, checked;
        QJsonObject last;
        for (int run = 0; run < options.startupRuns; ++run) {
            last = runStartupChild(program, folder, false);
            if (!last.value(QStringLiteral("ok")).toBool()
                || last.value(QStringLiteral("rows")).toDouble() != double(std::min<qint64>(reference.count, GridModel::FirstRows)))
                failures.append(QStringLiteral("启动后主窗口没有列出全部 %1 条记录：%2")
                                    .arg(reference.count)
                                    .arg(QString::fromUtf8(QJsonDocument(last).toJson(QJsonDocument::Compact))));
            startups.push_back(last.value(QStringLiteral("startup_ms")).toDouble());
            checked.push_back(last.value(QStringLiteral("checked_ms")).toDouble());
            listed.push_back(last.value(QStringLiteral("hwm_listed_kib")).toDouble());
        }
        const QJsonObject scrolled = runStartupChild(program, folder, true);
        if (!scrolled.value(QStringLiteral("ok")).toBool()
            || scrolled.value(QStringLiteral("rows_after_scroll")).toDouble() != double(reference.count))
            failures.append(QStringLiteral("从头到尾滚动表格时显示的记录不对：%1")
                                .arg(QString::fromUtf8(QJsonDocument(scrolled).toJson(QJsonDocument::Compact))));
        QJsonObject startup{{QStringLiteral("runs"), options.startupRuns},
                            {QStringLiteral("startup_ms"), median(startups)},
                            {QStringLiteral("checked_ms"), median(checked)},
                            {QStringLiteral("hwm_listed_kib"), median(listed)},
                            {QStringLiteral("hwm_scrolled_kib"), scrolled.value(QStringLiteral("hwm_scrolled_kib"))},
                            {QStringLiteral("scroll_ms"), scrolled.value(QStringLiteral("scroll_ms"))},
                            {QStringLiteral("scroll_rows_checked"), scrolled.value(QStringLiteral("scroll_rows_checked"))},
                            {QStringLiteral("scroll_fetches_by_bench"), scrolled.value(QStringLiteral("scroll_fetches_by_bench"))}};
        out[QStringLiteral("startup")] = startup;
        std::printf("start-up: whole file looked over (changes allowed) %.1f ms after the start (median)\n",
                    median(checked));
        std::printf("start-up to first painted rows: %.1f ms (median of %d); peak memory after start-up %.1f MiB, "
                    "after scrolling through all rows %.1f MiB (scroll %.0f ms, %lld rows checked)\n",
                    median(startups), options.startupRuns, median(listed) / 1024,
                    scrolled.value(QStringLiteral("hwm_scrolled_kib")).toDouble() / 1024,
                    scrolled.value(QStringLiteral("scroll_ms")).toDouble(),
                    qlonglong(scrolled.value(QStringLiteral("scroll_rows_checked")).toDouble()));
    }
    out[QStringLiteral("failures")] = QJsonArray::fromStringList(failures);
    if (!options.json.isEmpty()) {
        QFile file(options.json);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(out).toJson()) < 0)
            die(QStringLiteral("无法写入 %1").arg(options.json));
    }
    for (const QString &failure : failures)
        std::fprintf(stderr, "错误: %s\n", failure.toUtf8().constData());
    std::printf(failures.isEmpty() ? "all answers checked: correct\n" : "WRONG ANSWERS: the run fails\n");
    return failures.isEmpty() ? 0 : 1;
}
