// The find window on the bench's ledger: from 查找 to the first screen of the
// main grid and the count and total beside it, against raw SQLite running the
// same two statements (the count and sum, and the first screen's rows).

#include "FeatureBench.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/find/FindCriteria.h"
#include "ui_FindWindow.h"
#include "ui_Unit1.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QLocale>

#include <algorithm>
#include <ctime>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int ScreenRows = 20;   // as many rows as the main grid shows at once
constexpr int ScreenColumns = 7;

// Median CPU milliseconds of this thread over `runs` calls (after one warm-up):
// on a shared machine the wall clock mostly measures the other programs.
double cpuTime(int runs, const std::function<void()> &work)
{
    auto now = [] {
        timespec at{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return double(at.tv_sec) * 1000 + double(at.tv_nsec) / 1e6;
    };
    work();
    std::vector<double> values;
    for (int run = 0; run < std::max(1, runs); ++run) {
        const double start = now();
        work();
        values.push_back(now() - start);
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct FindCase {
    QString name;
    QDate from;         // null: open
    QDate to;
    QString category;   // null: 全部
    QString text;
    // The plain model: day, category, item, note, amount in ten-thousandths.
    std::function<bool(const QString &, const QString &, const QString &, const QString &, qint64)> match;
    qint64 count = 0;
    qint64 units = 0;
};

QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Every record read once and each case's count and total added up in C++.
bool countPlainly(sqlite3 *db, QList<FindCase> &cases)
{
    sqlite3_stmt *read = nullptr;
    if (sqlite3_prepare_v2(db, "select 消费时间,消费类别,消费类型,消费备注,消费价格 from qian", -1, &read, nullptr)
        != SQLITE_OK)
        return false;
    while (sqlite3_step(read) == SQLITE_ROW) {
        const QString day = columnText(read, 0);
        const QString category = columnText(read, 1);
        const QString item = columnText(read, 2);
        const QString note = columnText(read, 3);
        const qint64 units = amountUnits(sqlite3_column_double(read, 4));
        for (FindCase &find : cases) {
            if (find.match(day, category, item, note, units)) {
                ++find.count;
                find.units += units;
            }
        }
    }
    sqlite3_finalize(read);
    return true;
}

FindCriteria criteriaOf(const FindCase &find)
{
    FindCriteria criteria;
    if (find.from.isValid())
        criteria.fromDay = find.from;
    if (find.to.isValid())
        criteria.toDay = find.to;
    if (!find.category.isNull())
        criteria.category = find.category;
    criteria.text = find.text;
    return criteria;
}

void bindAll(sqlite3_stmt *statement, const QVariantMap &parameters)
{
    for (int index = 1; index <= sqlite3_bind_parameter_count(statement); ++index) {
        const QVariant value = parameters.value(QString::fromUtf8(sqlite3_bind_parameter_name(statement, index) + 1));
        if (value.isNull()) {
            sqlite3_bind_null(statement, index);
            continue;
        }
        if (value.typeId() == QMetaType::LongLong) {
            sqlite3_bind_int64(statement, index, value.toLongLong());
            continue;
        }
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL ? QVariant()
                                                                 : QVariant(qint64(sqlite3_column_int64(statement, column)));
}

// Raw SQLite doing the same work: the count and sum (with the first and last
// 编号), then the first screen's fields.
qint64 rawFind(sqlite3 *db, FindCriteria criteria)
{
    qint64 touched = 0;
    sqlite3_stmt *summary = nullptr;
    const QByteArray summaryText = criteria.summaryStatement().toUtf8();
    sqlite3_prepare_v2(db, summaryText.constData(), int(summaryText.size()), &summary, nullptr);
    bindAll(summary, criteria.parameters());
    FindSummary found;
    if (sqlite3_step(summary) == SQLITE_ROW) {
        found.count = sqlite3_column_int64(summary, 0);
        found.total = sqlite3_column_double(summary, 1);
        found.firstId = columnValue(summary, 2);
        found.lastId = columnValue(summary, 3);
    }
    sqlite3_finalize(summary);
    touched += found.count;
    criteria.narrowTo(found);
    sqlite3_stmt *list = nullptr;
    const QByteArray listText = criteria.listStatement().toUtf8();
    sqlite3_prepare_v2(db, listText.constData(), int(listText.size()), &list, nullptr);
    bindAll(list, criteria.parameters());
    for (int row = 0; row < ScreenRows && sqlite3_step(list) == SQLITE_ROW; ++row) {
        for (int column = 0; column < ScreenColumns; ++column)
            touched += sqlite3_column_bytes(list, column) + (sqlite3_column_text(list, column) != nullptr);
    }
    sqlite3_finalize(list);
    return touched;
}

// The program's way: the criteria in the window, 查找, the first screen as the grid asks for it.
qint64 oursFind(const FindCase &find)
{
    Ui::FindWindow *ui = Form1->windows().find().ui;
    ui->chkFrom->setChecked(find.from.isValid());
    if (find.from.isValid())
        ui->dtpFrom->setDate(find.from);
    ui->chkTo->setChecked(find.to.isValid());
    if (find.to.isValid())
        ui->dtpTo->setDate(find.to);
    ui->cbbCategory->setCurrentIndex(find.category.isNull() ? 0 : ui->cbbCategory->findData(find.category));
    ui->edtText->setText(find.text);
    ui->btnFind->click();
    const QAbstractItemModel *model = Form1->qry1.model();
    qint64 touched = ui->lblSummary->text().size();
    for (int row = 0; row < std::min(ScreenRows, model->rowCount()); ++row) {
        for (int column = 0; column < ScreenColumns; ++column)
            touched += model->index(row, column).data().toString().size();
    }
    return touched;
}

// The first screen's rows must answer the question too.
bool firstScreenMatches(const FindCase &find)
{
    const QAbstractItemModel *model = Form1->qry1.model();
    const qint64 shown = std::min<qint64>(ScreenRows, find.count);
    if (model->rowCount() < shown)
        return false;
    for (int row = 0; row < shown; ++row) {
        auto field = [model, row](int column) { return model->index(row, column).data(Qt::EditRole); };
        if (!find.match(field(4).toString(), field(5).toString(), field(1).toString(), field(6).toString(),
                        amountUnits(field(3).toDouble())))
            return false;
    }
    return true;
}

const FeatureBench::Registration registration(QStringLiteral("find"), [](FeatureBench::Context &bench) {
    const QDate monthFirst = QDate::fromString(bench.month + QStringLiteral("-01"), Qt::ISODate);
    const QDate monthLast = monthFirst.addMonths(1).addDays(-1);
    const QString monthFrom = monthFirst.toString(Qt::ISODate);
    const QString monthTo = monthLast.toString(Qt::ISODate);
    const QString category = bench.category;
    const QString yearFrom = QString::number(monthFirst.year()) + QStringLiteral("-01-01");
    const QString yearTo = QString::number(monthFirst.year()) + QStringLiteral("-12-31");
    const QString common = QStringLiteral("猪肉");
    const QString absent = QStringLiteral("无此物");
    QList<FindCase> cases{
        {QStringLiteral("find: one month"), monthFirst, monthLast, QString(), QString(),
         [=](const QString &day, const QString &, const QString &, const QString &, qint64) {
             return day >= monthFrom && day <= monthTo;
         }},
        {QStringLiteral("find: a year and a category"), QDate(monthFirst.year(), 1, 1),
         QDate(monthFirst.year(), 12, 31), category, QString(),
         [=](const QString &day, const QString &kind, const QString &, const QString &, qint64) {
             return day >= yearFrom && day <= yearTo && kind == category;
         }},
        {QStringLiteral("find: one category, all days"), QDate(), QDate(), category, QString(),
         [=](const QString &, const QString &kind, const QString &, const QString &, qint64) {
             return kind == category;
         }},
        {QStringLiteral("find: text over all records (%1)").arg(common), QDate(), QDate(), QString(), common,
         [=](const QString &, const QString &, const QString &item, const QString &note, qint64) {
             return item.contains(common) || note.contains(common);
         }},
        {QStringLiteral("find: text no record holds"), QDate(), QDate(), QString(), absent,
         [=](const QString &, const QString &, const QString &item, const QString &note, qint64) {
             return item.contains(absent) || note.contains(absent);
         }},
    };

    sqlite3 *raw = bench.openRaw();
    if (!raw || !countPlainly(raw, cases)) {
        bench.fail(QStringLiteral("查找：无法读取账本"));
        FeatureBench::Context::closeRaw(raw);
        return;
    }
    QStringList reports;
    setBoxSink([&reports](Box, const QString &text, const QString &) {
        reports.append(text);
        return QMessageBox::Ok;
    });
    CreateForms();
    Form1->ui->actFind->trigger();
    for (const FindCase &find : cases) {
        const FindCriteria criteria = criteriaOf(find);
        FeatureBench::Figure figure;
        figure.name = find.name;
        figure.runs = bench.runs;
        figure.floorWhat = QStringLiteral("raw SQLite: count/sum + first screen");
        figure.ours = FeatureBench::Context::time(bench.runs, [&find] { oursFind(find); });
        figure.floor = FeatureBench::Context::time(bench.runs, [raw, &criteria] { rawFind(raw, criteria); });
        oursFind(find);
        figure.answer = Form1->windows().find().ui->lblSummary->text();
        figure.expected = QStringLiteral("共 %1 条，合计 %2").arg(QLocale().toString(find.count),
                                                                 moneyText(double(find.units) / AmountScale));
        figure.ok = figure.answer == figure.expected && firstScreenMatches(find) && reports.isEmpty();
        if (!figure.ok)
            bench.fail(QStringLiteral("%1: %2，应为 %3 %4").arg(find.name, figure.answer, figure.expected,
                                                               reports.join(QLatin1Char(' '))));
        bench.report(figure);
        FeatureBench::Figure cpu = figure;
        cpu.name = find.name + QStringLiteral(", CPU time");
        cpu.floorWhat = figure.floorWhat + QStringLiteral(", CPU time");
        cpu.ours = cpuTime(bench.runs, [&find] { oursFind(find); });
        cpu.floor = cpuTime(bench.runs, [raw, &criteria] { rawFind(raw, criteria); });
        bench.report(cpu);
    }
    FreeForms();
    setBoxSink({});
    FeatureBench::Context::closeRaw(raw);
});

} // namespace
