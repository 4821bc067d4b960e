// The quick entry window on the bench's ledger, its items made 200,000 distinct
// ones: the first opening, loading its suggestions (off the GUI thread), the
// suggestions for one keystroke, and one save from Enter to the refreshed day list.

#include "FeatureBench.h"

#include "ui/common/Forms.h"
#include "ui/quickentry/QuickEntryWindow.h"
#include "store/quickentry/QuickEntryStatements.h"
#include "ui_QuickEntryWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QHash>
#include <QKeyEvent>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

// Median ms of `runs` timed calls, each after an untimed prepare (and one untimed warm-up).
double timed(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    prepare();
    work();
    std::vector<double> values;
    for (int run = 0; run < std::max(1, runs); ++run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        values.push_back(FeatureBench::msSince(start));
    }
    return FeatureBench::medianOf(values);
}

// Steps through every row of a statement, reading each field as text; returns the rows.
qint64 rawRows(sqlite3 *db, const QString &sql, const QByteArray &text = {})
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    if (!text.isNull())
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    qint64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            sqlite3_column_text(statement, column);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

QString rawText(sqlite3 *db, const char *sql, const QByteArray &text = {})
{
    sqlite3_stmt *statement = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && !text.isNull())
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    if (statement && sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return value;
}

void key(QWidget *widget, int code, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void run(FeatureBench::Context &bench)
{
    // Saves change the ledger: work on a copy, so the other features' answers stay right.
    QTemporaryDir own;
    const std::optional<FeatureBench::Context> mine = bench.copyTo(own.path(), QStringLiteral("quick entry"));
    if (!mine)
        return;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(own.path());
    sqlite3 *raw = mine->openRaw();

    // A household's ledger of years names things in its own words: 200,000
    // distinct items, made from the generator's few hundred (on this copy only).
    const qint64 distinctBefore = rawText(raw, "SELECT count(DISTINCT 消费类型) FROM qian").toLongLong();
    if (distinctBefore < 100000) {
        const qint64 spread = std::max<qint64>(1, 200000 / std::max<qint64>(1, distinctBefore));
        sqlite3_exec(raw, QStringLiteral("UPDATE qian SET 消费类型 = 消费类型 || ' ' || (编号 % %1) WHERE 消费类型 <> ''")
                              .arg(spread).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
        ::sync();
    }

    CreateForms();
    Ui::QuickEntryWindow *ui = Form1->windows().quickEntry().ui;
    QCompleter *completer = ui->itemEdit->completer();
    // Until the window has taken in a read of its suggestions (or 60 s have passed).
    auto waitForSuggestions = [] {
        QEventLoop loop;
        QObject::connect(&Form1->windows().quickEntry(), &QuickEntryWindow::suggestionsRead, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // The first opening: the window shows at once and reads its suggestions behind it.
    const auto firstStart = std::chrono::steady_clock::now();
    Form1->showWindow(&Form1->windows().quickEntry());
    const double firstOpen = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    waitForSuggestions();
    const double firstLoaded = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    const qint64 itemsExpected =
        rawText(raw, "SELECT count(DISTINCT 消费类型) FROM qian WHERE 消费类型 <> ''").toLongLong();
    FeatureBench::Figure opening;
    opening.name = QStringLiteral("quick entry: first opening (GUI thread)");
    opening.ours = firstOpen;
    opening.floorWhat = QStringLiteral("suggestions ready %1 ms after the opening began").arg(firstLoaded, 0, 'f', 1);
    opening.runs = 1;
    opening.answer = QString::number(Form1->windows().quickEntry().suggestionsLoaded());
    opening.expected = QStringLiteral("1");
    opening.ok = opening.answer == opening.expected;
    bench.report(opening);

    FeatureBench::Figure load;
    load.name = QStringLiteral("quick entry: load suggestions (worker thread)");
    load.ours = FeatureBench::Context::time(bench.runs, [&] {
        Form1->windows().quickEntry().loadSuggestions();
        waitForSuggestions();
    });
    load.floor = FeatureBench::Context::time(bench.runs, [raw] {
        rawRows(raw, Statements::QuickEntryItems);
        rawRows(raw, Statements::QuickEntryCategories);
        rawRows(raw, Statements::QuickEntryNotes);
    });
    load.floorWhat = QStringLiteral("the three statements read whole, stepped through");
    load.runs = bench.runs;
    // Every item is held: the rarest one's name is offered when typed out.
    const QString rarest = rawText(raw, "SELECT 消费类型 FROM qian WHERE 消费类型 <> '' GROUP BY 消费类型 "
                                        "ORDER BY count(*), 消费类型 DESC LIMIT 1");
    ui->itemEdit->clear();
    key(ui->itemEdit, Qt::Key_unknown, rarest);
    load.answer = QStringLiteral("%1 distinct, rarest offered %2").arg(itemsExpected).arg(completer->completionCount() > 0);
    load.expected = QStringLiteral("%1 distinct, rarest offered 1").arg(itemsExpected);
    load.ok = load.answer == load.expected;
    completer->popup()->hide();
    ui->itemEdit->clear();
    bench.report(load);
    if (!load.ok)
        bench.fail(QStringLiteral("quick entry: 提示的消费类型不全"));

    // One keystroke: the character found in the most item names, the longest list to filter and show.
    QHash<QChar, int> names;
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT DISTINCT 消费类型 FROM qian WHERE 消费类型 <> ''", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const QString item = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            for (const QChar c : QSet<QChar>(item.begin(), item.end()))
                ++names[c];
        }
        sqlite3_finalize(statement);
    }
    QString typed;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (typed.isEmpty() || it.value() > names.value(typed.at(0)))
            typed = QString(it.key());
    }
    // The first item offered: the most used of those holding it.
    const QString top = rawText(raw, "SELECT 消费类型 FROM qian WHERE instr(消费类型, ?1) > 0 "
                       "GROUP BY 消费类型 ORDER BY count(*) DESC, 消费类型 LIMIT 1", typed.toUtf8());
    const QByteArray typedUtf8 = typed.toUtf8();
    const QString naive = QStringLiteral("SELECT 消费类型 FROM qian WHERE instr(消费类型, ?1) > 0 "
                                         "GROUP BY 消费类型 ORDER BY count(*) DESC");
    int offered = 0;
    QString first;
    FeatureBench::Figure suggest;
    suggest.name = QStringLiteral("quick entry: suggestions, 1 key");
    suggest.ours = timed(
        bench.runs,
        [&] {
            completer->popup()->hide();
            ui->itemEdit->clear();
        },
        [&] {
            key(ui->itemEdit, Qt::Key_unknown, typed);
            offered = completer->completionCount();
            first = completer->currentCompletion();
        });
    const qint64 matching = rawRows(raw, naive, typedUtf8);
    suggest.floor = FeatureBench::Context::time(bench.runs, [&] { rawRows(raw, naive, typedUtf8); });
    suggest.floorWhat = QStringLiteral("raw SQLite asked at each key (matching anywhere, most used first)");
    suggest.runs = bench.runs;
    suggest.answer = QStringLiteral("%1 items, first %2, popup %3").arg(offered).arg(first).arg(completer->popup()->isVisible());
    // The list offers the 500 most used of them: more would help nobody choose.
    suggest.expected = QStringLiteral("%1 items, first %2, popup 1").arg(std::min<qint64>(matching, 500)).arg(top);
    suggest.ok = suggest.answer == suggest.expected;
    bench.report(suggest);
    if (!suggest.ok)
        bench.fail(QStringLiteral("quick entry: 按键后的提示不对"));
    completer->popup()->hide();

    // One save, from Enter to the refreshed day list (and the main grid listing the day).
    // From a quiet disk, as the main write runs: the copy's pages would otherwise land in the first syncs.
    ::sync();
    ui->dateEdit->setDate(QDate::fromString(bench.day, Qt::ISODate));
    const qint64 before = rawText(raw, "SELECT count(*) FROM qian").toLongLong();
    FeatureBench::Figure save;
    save.name = QStringLiteral("quick entry: save (Enter)");
    save.ours = timed(
        bench.writeRuns,
        [&] {
            ui->itemEdit->setText(QStringLiteral("测试物品"));
            ui->quantityEdit->setText(QStringLiteral("2个"));
            ui->amountEdit->setText(QStringLiteral("12.34"));
        },
        [&] { key(ui->amountEdit, Qt::Key_Return); });
    const qint64 saved = rawText(raw, "SELECT count(*) FROM qian").toLongLong() - before;
    const QByteArray dayUtf8 = bench.day.toUtf8();
    const qint64 dayRows = rawRows(raw, QStringLiteral("SELECT 编号 FROM qian WHERE 消费时间=?1"), dayUtf8);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) VALUES('测试物品','2个',12.34,?1,'食品费用','')",
                       -1, &insert, nullptr);
    sqlite3_bind_text(insert, 1, dayUtf8.constData(), int(dayUtf8.size()), SQLITE_TRANSIENT);
    save.floor = FeatureBench::Context::time(bench.writeRuns, [insert] {
        sqlite3_step(insert);
        sqlite3_reset(insert);
    });
    sqlite3_finalize(insert);
    save.floorWhat = QStringLiteral("raw durable insert (synchronous FULL), prepared once");
    save.runs = bench.writeRuns;
    save.answer = QStringLiteral("%1 saved, day list %2, grid %3")
                      .arg(saved)
                      .arg(ui->dayList->rowCount())
                      .arg(Form1->qry1.rowCount());
    save.expected = QStringLiteral("%1 saved, day list %2, grid %2").arg(bench.writeRuns + 1).arg(dayRows);
    save.ok = save.answer == save.expected;
    bench.report(save);
    if (!save.ok)
        bench.fail(QStringLiteral("quick entry: 保存后的记录或当天列表不对"));

    FreeForms();
    FeatureBench::Context::closeRaw(raw);
    QDir::setCurrent(previous);
}

const FeatureBench::Registration quickEntry(QStringLiteral("quick entry"), run);

} // namespace
