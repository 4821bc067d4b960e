// The window's longest wait: the program started afresh in a child process,
// its event loop watched by a heartbeat while it starts up, shows the report
// for 本月 and for all time, makes a 立即备份 from the main window's menu and
// restores that copy from the backup window; and a save made right after
// start-up, while the look over the whole file still runs. Goal: 50 ms.
#include "FeatureBench.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/QtTexts.h"
#include "ui/common/Skin.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Period.h"
#include "store/sqlite/BackupKeeper.h"
#include "store/sqlite/LedgerMaker.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/csv/CsvStore.h"
#include "ui_BackupWindow.h"
#include "ui_ImportWindow.h"
#include "ui_ReportWindow.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <map>
#include <sqlite3.h>

namespace {

constexpr double Goal = 50;
constexpr int ImportRows = 100000;
const QString ChildName = QStringLiteral("window stalls");

// Turns of the event loop until `done`; false when `seconds` pass first.
bool waitFor(const std::function<bool()> &done, int seconds = 600)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (FeatureBench::msSince(start) > seconds * 1000.0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

qint64 countOf(const QString &file)
{
    sqlite3 *db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM qian", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The figures' count label ("1,000,000 笔") as a number.
qint64 shownCount(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits.isEmpty() ? -1 : digits.toLongLong();
}

// The child: the main window started as the program starts it, then each
// operation as the user reaches it, each watched alone.
int child(int argc, char *argv[])
{
    bool saveAtStart = false;
    bool importing = false;
    for (int i = 1; i < argc; ++i) {
        saveAtStart = saveAtStart || qstrcmp(argv[i], "--save-at-start") == 0;
        importing = importing || qstrcmp(argv[i], "--import") == 0;
    }
    QApplication app(argc, argv);
    applySkin(app);
    installQtTexts(app);
    QStringList errors;
    setBoxSink([&errors](Box box, const QString &text, const QString &) {
        if (box == Box::ErrorReport)
            errors.append(text);
        return QMessageBox::Yes;
    });
    QJsonObject out;
    FeatureBench::StallWatch watch;
    CreateForms();
    QTableView *grid = Form1->ui->dbgrd1;
    bool painted = false;
    struct Probe : QObject {
        std::function<void(QEvent *)> onEvent;
        bool eventFilter(QObject *, QEvent *event) override
        {
            onEvent(event);
            return false;
        }
    } probe;
    probe.onEvent = [&](QEvent *event) {
        if (event->type() == QEvent::Paint && grid->model()->rowCount() > 0)
            painted = true;
    };
    grid->viewport()->installEventFilter(&probe);
    Form1->show();
    bool ok = waitFor([&] { return painted; });
    // Making the windows and the first paint happen before anything is on the
    // screen: counted apart from the waits of a window the user already sees.
    out[QStringLiteral("before_shown_ms")] = watch.longestMs();
    watch.restart();

    if (saveAtStart) {
        // The first rows are on the screen and the look over the file has begun.
        out[QStringLiteral("looking")] = Form1->ledger.connection().integrityCheckDue();
        const auto start = std::chrono::steady_clock::now();
        watch.restart();
        runAction([] {
            Form1->ledger.addRecord({{Param::Item, QStringLiteral("卡顿测试")}, {Param::Quantity, QStringLiteral("1")},
                                     {Param::Amount, 1.25}, {Param::Day, QStringLiteral("2026-12-13")},
                                     {Param::Category, QStringLiteral("其他费用")}, {Param::Note, QString()}});
        });
        out[QStringLiteral("save_ms")] = watch.longestMs();
        out[QStringLiteral("save_took_ms")] = FeatureBench::msSince(start);
        // A day's first change leaves its copy to finish; the next run finds it made.
        ok = waitFor([] { return !BackupKeeper::isRunning(Form1->ledger.connection()) && !Form1->ledger.connection().integrityCheckDue(); }) && ok;
        out[QStringLiteral("looks")] = StoreConnection::integrityChecksBegun();
    } else if (importing) {
        ok = waitFor([] { return !Form1->ledger.connection().integrityCheckDue(); }) && ok;
        // The ledger's first records written out and read back in as a CSV import of that many rows.
        const QString file = QStringLiteral("import.csv");
        QFile csv(file);
        ok = csv.open(QIODevice::WriteOnly) && ok;
        runAction([&csv] {
            CsvStore(Form1->ledger.connection())
                .exportRows(Statements::ListAll + QStringLiteral(" LIMIT %1").arg(ImportRows), {}, csv, {});
        });
        csv.close();
        Form1->ui->actImportCsv->setEnabled(true);
        bool read = false;
        QObject::connect(&Form1->windows().csvImport(), &ImportWindow::readingDone, [&read] { read = true; });
        Form1->windows().csvImport().readFile(file);
        ok = waitFor([&read] { return read; }) && ok;
        Form1->windows().csvImport().ui->chkSkipDuplicates->setChecked(false);
        const qint64 before = countOf(QStringLiteral("qian.mdb"));
        watch.restart();
        Form1->windows().csvImport().ui->btnImport->click();
        out[QStringLiteral("import_ms")] = watch.longestMs();
        out[QStringLiteral("imported")] = countOf(QStringLiteral("qian.mdb")) - before;
        watch.restart();
        Form1->ui->actUndoImport->trigger();
        out[QStringLiteral("undo_ms")] = watch.longestMs();
        out[QStringLiteral("undone")] = countOf(QStringLiteral("qian.mdb")) - before;
        ok = waitFor([] { return !BackupKeeper::isRunning(Form1->ledger.connection()); }) && ok;
    } else {
        ok = waitFor([] { return !Form1->ledger.connection().integrityCheckDue(); }) && ok;
        out[QStringLiteral("startup_ms")] = watch.longestMs();
        out[QStringLiteral("listed")] = grid->model()->rowCount();

        // The window is made by its first opening, inside the stall, as the user meets it.
        int reports = 0;
        watch.restart();
        Form1->ui->actReport->trigger();
        QObject::connect(&Form1->windows().report(), &ReportWindow::reportShown, [&reports] { ++reports; });
        ok = waitFor([&reports] { return reports == 1; }) && ok;
        out[QStringLiteral("report_month_ms")] = watch.longestMs();
        out[QStringLiteral("report_month")] = shownCount(Form1->windows().report().ui->lblCount->text());
        watch.restart();
        Form1->windows().report().ui->cbbPeriod->setCurrentIndex(int(PeriodPreset::Everything));
        emit Form1->windows().report().ui->cbbPeriod->activated(int(PeriodPreset::Everything));
        ok = waitFor([&reports] { return reports == 2; }) && ok;
        out[QStringLiteral("report_all_ms")] = watch.longestMs();
        out[QStringLiteral("report_all")] = shownCount(Form1->windows().report().ui->lblCount->text());
        Form1->windows().report().close();

        // 立即备份 offers a name in the backup folder: taken as offered.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                QMetaObject::invokeMethod(dialog, "accept");
        });
        answer.start(20);
        const QString folder = BackupKeeper::folderOf(Form1->ledger.connection().fileName());
        watch.restart();
        Form1->ui->actBackupNow->trigger();
        out[QStringLiteral("backup_ms")] = watch.longestMs();
        answer.stop();
        QString made;
        QDateTime when;
        for (const BackupKeeper::Backup &backup : BackupKeeper::backups(folder)) {
            if (backup.kind == BackupKeeper::Kind::Manual) {
                made = backup.path;
                when = backup.when;
            }
        }
        out[QStringLiteral("backed_up")] = made.isEmpty() ? -1 : countOf(made);

        // The copy just made, chosen in the backup window's list and restored.
        Form1->ui->actRestoreBackup->trigger();
        const QList<BackupKeeper::Backup> listed = BackupKeeper::backups(folder);
        int row = 0;
        while (row < listed.size() && listed[row].path != made)
            ++row;
        watch.restart();
        Form1->windows().backup().ui->tblBackups->selectRow(row);
        Form1->windows().backup().ui->btnRestore->click();
        // Done once the reopened ledger is listed and looked over.
        ok = waitFor([&] { return Form1->ledger.connection().isOpen() && !Form1->ledger.connection().integrityCheckDue(); }) && ok;
        out[QStringLiteral("restore_ms")] = watch.longestMs();
        out[QStringLiteral("restored")] = countOf(QStringLiteral("qian.mdb"));
        Form1->windows().backup().close();
    }
    out[QStringLiteral("errors")] = QJsonArray::fromStringList(errors);
    out[QStringLiteral("ok")] = ok && errors.isEmpty();
    FreeForms();
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

FeatureBench::ChildRegistration stallChild(ChildName, child);

// The bench's ledger as the program itself makes one (its table's checks,
// its indexes only): a restore refuses any other shape.
bool programShaped(const QString &from, const QString &to)
{
    makeLedger(to, false);
    sqlite3 *db = nullptr;
    bool done = sqlite3_open_v2(to.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    const QByteArray attach = QStringLiteral("ATTACH '%1' AS source").arg(QString(from).replace(QLatin1Char('\''), QStringLiteral("''"))).toUtf8();
    done = done && sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db,
                        "INSERT INTO qian(编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注)"
                        " SELECT 编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM source.qian",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

void run(FeatureBench::Context &bench)
{
    QTemporaryDir work;
    const QString ledger = QDir(work.path()).filePath(QStringLiteral("qian.mdb"));
    if (!programShaped(QDir(bench.folder).filePath(QStringLiteral("qian.mdb")), ledger)) {
        bench.fail(QStringLiteral("stalls: cannot make the ledger"));
        return;
    }
    const QString backups = BackupKeeper::folderOf(ledger);
    const int runs = std::clamp(bench.runs, 1, 3);
    const QStringList names{QStringLiteral("startup"), QStringLiteral("report_month"), QStringLiteral("report_all"),
                            QStringLiteral("backup"), QStringLiteral("restore"), QStringLiteral("before_shown")};
    std::map<QString, std::vector<double>> stalls;
    qint64 monthCount = -1;
    bool right = true;
    for (int run = 0; run < runs; ++run) {
        const QJsonObject out = FeatureBench::startChild(work.path(), ChildName);
        for (const QString &name : names)
            stalls[name].push_back(out.value(name + QStringLiteral("_ms")).toDouble());
        monthCount = qint64(out.value(QStringLiteral("report_month")).toDouble());
        right = right && out.value(QStringLiteral("ok")).toBool() && out.value(QStringLiteral("report_all")).toDouble() == bench.records
            && out.value(QStringLiteral("backed_up")).toDouble() == bench.records
            && out.value(QStringLiteral("restored")).toDouble() == bench.records && monthCount >= 0;
        if (!out.value(QStringLiteral("ok")).toBool())
            bench.fail(QStringLiteral("stalls: ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        // Each run's copies are its own.
        QDir(backups).removeRecursively();
    }
    const QString records = QStringLiteral("%1 records").arg(bench.records);
    const QString answer = right ? records : QStringLiteral("wrong");
    auto report = [&](const QString &name, const std::vector<double> &values, const QString &shown) {
        bench.report({name, FeatureBench::medianOf(values), Goal, QStringLiteral("goal"), runs, shown,
                      right ? shown : records, right});
    };
    report(QStringLiteral("longest stall: start-up, the windows made until the first rows are painted (not yet on the screen)"),
           stalls[names[5]], answer);
    report(QStringLiteral("longest stall: start-up, from the first painted rows until the file is looked over"), stalls[names[0]],
           answer);
    report(QStringLiteral("longest stall: report 本月, opened until shown"), stalls[names[1]],
           right ? QStringLiteral("%1 this month").arg(monthCount) : answer);
    report(QStringLiteral("longest stall: report 全部, chosen until shown"), stalls[names[2]], answer);
    report(QStringLiteral("longest stall: 立即备份 until done"), stalls[names[3]], answer);
    report(QStringLiteral("longest stall: restore from the backup window until done"), stalls[names[4]], answer);

    // A save right after the first rows show: the first run makes the day's
    // copy, so the timed ones wait for the look over the file and the
    // month totals' build alone.
    std::vector<double> saves, saveTimes;
    bool oneLook = true;
    for (int run = 0; run <= runs; ++run) {
        const QJsonObject out = FeatureBench::startChild(work.path(), ChildName, {QStringLiteral("--save-at-start")});
        if (!out.value(QStringLiteral("ok")).toBool())
            bench.fail(QStringLiteral("stalls: ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        if (run == 0)
            continue;
        saves.push_back(out.value(QStringLiteral("save_ms")).toDouble());
        saveTimes.push_back(out.value(QStringLiteral("save_took_ms")).toDouble());
        oneLook = oneLook && out.value(QStringLiteral("looks")).toInt() == 1;
    }
    const bool saved = countOf(ledger) == bench.records + runs + 1;
    if (!saved || !oneLook)
        bench.fail(QStringLiteral("stalls: a save right after start-up %1").arg(saved ? QStringLiteral("looked over the file twice") : QStringLiteral("was lost")));
    // A CSV import of the ledger's first records and its undo, each run on a ledger of its own.
    std::vector<double> imports, undos;
    bool importRight = true;
    for (int run = 0; run < runs; ++run) {
        const QJsonObject out = FeatureBench::startChild(work.path(), ChildName, {QStringLiteral("--import")});
        if (!out.value(QStringLiteral("ok")).toBool())
            bench.fail(QStringLiteral("stalls: ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        imports.push_back(out.value(QStringLiteral("import_ms")).toDouble());
        undos.push_back(out.value(QStringLiteral("undo_ms")).toDouble());
        importRight = importRight && out.value(QStringLiteral("imported")).toDouble() == std::min<qint64>(ImportRows, bench.records)
            && out.value(QStringLiteral("undone")).toDouble() == 0;
        QDir(backups).removeRecursively();
    }
    const QString imported = QStringLiteral("%1 rows added, all taken back").arg(std::min<qint64>(ImportRows, bench.records));
    bench.report({QStringLiteral("longest stall: CSV import after the preview"), FeatureBench::medianOf(imports), Goal,
                  QStringLiteral("goal"), runs, importRight ? imported : QStringLiteral("wrong"), imported, importRight});
    bench.report({QStringLiteral("longest stall: 撤销上次导入 of that import"), FeatureBench::medianOf(undos), Goal,
                  QStringLiteral("goal"), runs, importRight ? imported : QStringLiteral("wrong"), imported, importRight});

    bench.report({QStringLiteral("longest stall: a save right after start-up (the look still running)"),
                  FeatureBench::medianOf(saves), Goal, QStringLiteral("goal"), runs,
                  QStringLiteral("%1, %2").arg(saved ? QStringLiteral("saved") : QStringLiteral("lost"),
                                                oneLook ? QStringLiteral("one look") : QStringLiteral("two looks")),
                  QStringLiteral("saved, one look"), saved && oneLook});
    // How long it waited for the look and the build, the window painting meanwhile and input held back.
    bench.report({QStringLiteral("a save right after start-up: its own time (the look and the totals' build waited for)"),
                  FeatureBench::medianOf(saveTimes), 0, QString(), runs, saved ? QStringLiteral("saved") : QStringLiteral("lost"),
                  QStringLiteral("saved"), saved});
}

FeatureBench::Registration stalls(ChildName, run);

} // namespace
