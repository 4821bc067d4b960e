/*
 * The CSV import preview window. readFile runs readImportFile and duplicate marking on the ledger
 * worker pool, reporting progress through a QPromise to the m_reading watcher. fileRead takes the
 * outcome back on the GUI thread, and showPlan points three table models at m_plan: the first
 * PreviewRows rows, the duplicate rows and the refused rows. btnImportClick adds the rows,
 * remembers the ImportRecord for undoLastImport and empties the plan so it cannot be added twice.
 */
#include "ui/csv/ImportWindow.h"
#include "ui_ImportWindow.h"

#include "ui/common/Boxes.h"
#include "ui/common/ImportOrder.h"
#include "store/bills/BillReader.h"
#include "store/csv/CsvFormat.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/csv/CsvImport.h"
#include "store/api/StoreError.h"
#include "store/grid/RecordLists.h"
#include "store/sqlite/Workers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLocale>
#include <QProgressDialog>
#include <QtConcurrent/QtConcurrentRun>

// Rows of the plan as they will be stored, with their line in the file.
class ImportRowsModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // rows are indexes into plan->rows, not copies, so the plan (the window's m_plan) must stay in
    // place while the model shows it. The reset makes views ask for everything again.
    void show(const ImportPlan *plan, QList<qsizetype> rows, bool markDuplicates)
    {
        beginResetModel();
        m_plan = plan;
        m_rows = std::move(rows);
        m_markDuplicates = markDuplicates;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // Eight columns when duplicates are marked, column 7 being 说明; the duplicates tab shows
        // seven.
        return parent.isValid() ? 0 : (m_markDuplicates ? 8 : 7);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        if (section == 0)
            return QStringLiteral("行号");
        if (section == 7)
            return QStringLiteral("说明");
        // Sections 1–6 take their titles from Csv::headerFields() by the same index; its entry 0
        // is never shown, since section 0 is 行号.
        return Csv::headerFields().value(section);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
            return QVariant();
        // m_rows maps the view's row to the row's index in the plan.
        const ImportRow &row = m_plan->rows.at(m_rows.at(index.row()));
        if (role == Qt::TextAlignmentRole)
            return index.column() == 0 || index.column() == 3 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        switch (index.column()) {
        case 0: return row.line;
        case 1: return row.item;
        case 2: return row.quantity;
        // The amount and day go through plainAmountText and ledgerDateText, so the preview shows
        // them as they will be stored.
        case 3: return plainAmountText(row.amount);
        case 4: return ledgerDateText(row.day);
        case 5: return row.category;
        case 6: return row.note;
        default:
            // Rows that are not duplicates get an empty 说明; duplicates say whether they will be
            // skipped or imported, following m_skipDuplicates.
            if (!row.duplicate)
                return QString();
            return m_skipDuplicates ? QStringLiteral("与已有记录相同，将跳过") : QStringLiteral("与已有记录相同，仍将导入");
        }
    }

    void setSkipDuplicates(bool skip)
    {
        m_skipDuplicates = skip;
        // Only column 7 depends on the flag, so only it is signalled. With no rows, or in the
        // seven-column model, nothing is emitted.
        if (m_markDuplicates && !m_rows.isEmpty())
            emit dataChanged(index(0, 7), index(int(m_rows.size()) - 1, 7));
    }

private:
    const ImportPlan *m_plan = nullptr;
    QList<qsizetype> m_rows;
    bool m_markDuplicates = false;
    // Starts as skipping; chkSkipDuplicatesToggled sets it from the checkbox whenever a plan is
    // shown.
    bool m_skipDuplicates = true;
};

class RefusedRowsModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    void show(const ImportPlan *plan)
    {
        beginResetModel();
        m_plan = plan;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // No plan yet (before the first show) means no rows.
        return parent.isValid() || !m_plan ? 0 : int(m_plan->refused.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        return section == 0 ? QStringLiteral("行号") : QStringLiteral("原因");
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return QVariant();
        const RefusedRow &row = m_plan->refused.at(index.row());
        return index.column() == 0 ? QVariant(row.line) : QVariant(row.reason);
    }

private:
    const ImportPlan *m_plan = nullptr;
};

ImportWindow::ImportWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::ImportWindow), m_rows(new ImportRowsModel(this)),
      m_duplicates(new ImportRowsModel(this)), m_refused(new RefusedRowsModel(this)), m_ledger(ledger)
{
    ui->setupUi(this);
    // Qt::Window makes the dialog a top-level window instead of a dialog over its parent.
    setWindowFlags(Qt::Window);
    ui->tblRows->setModel(m_rows);
    ui->tblRefused->setModel(m_refused);
    ui->tblDuplicates->setModel(m_duplicates);
    for (QTableView *table : {ui->tblRows, ui->tblRefused, ui->tblDuplicates}) {
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
    }
    ui->btnCancel->setShortcut(QKeySequence(Qt::Key_Escape));   // Esc is 取消 here, not only hiding the window
    connectAction(ui->btnImport, &QPushButton::clicked, this, &ImportWindow::btnImportClick);
    connectAction(ui->btnCancel, &QPushButton::clicked, this, &ImportWindow::btnCancelClick);
    connectAction(ui->chkSkipDuplicates, &QCheckBox::toggled, this, &ImportWindow::chkSkipDuplicatesToggled);
    // finished arrives on the GUI thread. fileRead runs inside runAction because it can stop with
    // a notice or rethrow a read failure.
    connect(&m_reading, &QFutureWatcher<ReadOutcome>::finished, this, [this] { runAction([this] { fileRead(); }); });
}

ImportWindow::~ImportWindow()
{
    // Cancels and waits so the worker lambda, which reports into this watcher's future, has ended
    // before the watcher and ui are destroyed.
    m_reading.cancel();
    m_reading.waitForFinished();
    delete ui;
}

namespace {

// A bill a wallet or bank exported, given to the CSV import: the bill import reads it.
QString billImportHint(const QString &fileName, const QString &csvFailure)
{
    // If readBillFile throws StoreError, the file is not a bill either; other exceptions pass on.
    try {
        const BillFile bill = readBillFile(fileName);
        return QStringLiteral("文件 %1 是%2导出的账单，不是本程序导出的 CSV，没有导入任何记录。"
                              "请用菜单 数据 → 导入账单（支付宝/微信/银行）… 导入它。")
            .arg(QDir::toNativeSeparators(fileName), billSourceName(bill.layout));
    } catch (const StoreError &) {
        return csvFailure;   // no bill either: what the CSV import found is the answer
    }
}

} // namespace

void ImportWindow::readFile(const QString &fileName)
{
    // m_reading follows one future, so a second read is refused while one runs.
    if (m_reading.isRunning())
        stopWithNotice(QStringLiteral("正在读取另一个文件，请等它读完或取消后再试。"));
    // The WorkerLedger is captured by value, so the worker lambda carries its own rather than
    // reaching m_ledger.
    const WorkerLedger ledger(m_ledger);
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [fileName, ledger](QPromise<ReadOutcome> &promise) {
        ReadOutcome outcome;
        try {
            promise.setProgressRange(0, 1000);
            try {
                outcome.plan = readImportFile(fileName, [&promise](qint64 done, qint64 total) {
                    // Progress is in thousandths: done 3 of total 8 gives 3000 / 8 = 375. A total
                    // of 0 gives 0.
                    promise.setProgressValue(total > 0 ? int(done * 1000 / total) : 0);
                    // Returning false after 取消 asks the reader to stop; a stopped plan then skips
                    // duplicate marking below.
                    return !promise.isCanceled();
                });
            } catch (const StoreError &failure) {
                // The CSV failure is rethrown with the bill hint's text, which is the CSV message
                // itself when the file is no bill.
                throw StoreError(billImportHint(fileName, failure.message()));
            }
            // The rows the ledger holds already, on a read-only connection of this thread's own.
            if (!outcome.plan.stopped)
                CsvImport::markDuplicates(outcome.plan, ledger);
        } catch (const StoreError &failure) {
            // The failure is carried in the result instead of escaping, so the watcher gets
            // exactly one result even on failure.
            outcome.failure = failure;
        }
        promise.addResult(std::move(outcome));
    }));
    // The dialog's parent is the active window, not this one, which may still be hidden. fileRead
    // deletes the dialog.
    auto *progress = new QProgressDialog(QStringLiteral("正在读取 %1…").arg(QDir::toNativeSeparators(fileName)),
                                         QStringLiteral("取消"), 0, 1000, QApplication::activeWindow());
    progress->setWindowTitle(QStringLiteral("导入 CSV"));
    progress->setMinimumDuration(300);
    // With auto-reset and auto-close off, the dialog stays up even at 1000 until fileRead removes
    // it.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    // The connection targets progress, so it ends when the dialog is deleted.
    connect(&m_reading, &QFutureWatcher<ReadOutcome>::progressValueChanged, progress, &QProgressDialog::setValue);
    // 取消 only cancels the future; the read still ends through finished and fileRead.
    connect(progress, &QProgressDialog::canceled, this, &ImportWindow::cancelReading);
    m_progress = progress;
}

void ImportWindow::cancelReading()
{
    m_reading.cancel();
}

void ImportWindow::fileRead()
{
    // m_progress is a QPointer, so a dialog that is already gone is skipped.
    if (m_progress)
        m_progress->deleteLater();
    // A cancelled future, or one with no result because it was cancelled before it ran, both leave
    // nothing to show.
    const bool cancelled = m_reading.isCanceled() || m_reading.future().resultCount() == 0;
    ReadOutcome outcome = cancelled ? ReadOutcome() : m_reading.result();
    // An empty future releases the result, so m_reading is idle for the next readFile.
    m_reading.setFuture(QFuture<ReadOutcome>());
    // Emitted for every ending (cancel, stop, failure and success), before any rethrow.
    emit readingDone();
    if (cancelled || outcome.plan.stopped)
        return;   // the user stopped it: nothing to say
    // The worker's failure is rethrown here on the GUI thread, inside the runAction from the
    // constructor.
    if (outcome.failure)
        throw *outcome.failure;
    // Only a read with no failure reaches this point; the preview is then filled and brought
    // forward.
    showPlan(std::move(outcome.plan));
    show();
    raise();
    activateWindow();
}

void ImportWindow::showPlan(ImportPlan plan)
{
    m_plan = std::move(plan);
    // first holds at most PreviewRows indexes: from 500 rows it takes 0–199. duplicates holds
    // every duplicate row.
    QList<qsizetype> first;
    QList<qsizetype> duplicates;
    for (qsizetype at = 0; at < m_plan.rows.size(); ++at) {
        if (first.size() < PreviewRows)
            first.append(at);
        if (m_plan.rows.at(at).duplicate)
            duplicates.append(at);
    }
    // Tab 0 marks duplicates in an extra 说明 column; the duplicates tab needs none.
    m_rows->show(&m_plan, first, true);
    m_duplicates->show(&m_plan, duplicates, false);
    m_refused->show(&m_plan);
    for (QTableView *table : {ui->tblRows, ui->tblRefused, ui->tblDuplicates})
        table->resizeColumnsToContents();

    const QLocale locale;
    ui->lblFile->setText(QStringLiteral("文件：%1（%2 编码）").arg(QDir::toNativeSeparators(m_plan.fileName), m_plan.encoding));
    // Lines in the file are importable plus refused rows; duplicates are counted once for each
    // occurrence.
    ui->lblSummary->setText(QStringLiteral("文件中有 %1 行记录：%2 行可以导入，%3 行被拒绝；可以导入的行中有 %4 行与账本中已有的记录相同"
                                           "（日期、类型、数量、价格、类别、备注都一样，按出现次数计）。")
                                .arg(locale.toString(m_plan.rows.size() + m_plan.refused.size()),
                                     locale.toString(m_plan.rows.size()), locale.toString(m_plan.refused.size()),
                                     locale.toString(m_plan.duplicates)));
    ui->tabPreview->setTabText(0, QStringLiteral("将导入的记录（前 %1 行）").arg(locale.toString(first.size())));
    ui->tabPreview->setTabText(1, QStringLiteral("被拒绝的行（%1）").arg(locale.toString(m_plan.refused.size())));
    ui->tabPreview->setTabText(2, QStringLiteral("与已有记录相同的行（%1）").arg(locale.toString(m_plan.duplicates)));
    // Opens the refused tab only when nothing can be imported and some rows were refused.
    ui->tabPreview->setCurrentIndex(m_plan.rows.isEmpty() && !m_plan.refused.isEmpty() ? 1 : 0);
    // The checkbox is usable only with duplicates. The toggle handler then refreshes the 说明
    // column, the count and the import button.
    ui->chkSkipDuplicates->setEnabled(m_plan.duplicates > 0);
    chkSkipDuplicatesToggled();
}

void ImportWindow::chkSkipDuplicatesToggled()
{
    m_rows->setSkipDuplicates(ui->chkSkipDuplicates->isChecked());
    // toAdd depends on skipping; at zero the import button is disabled.
    const int toAdd = m_plan.toAdd(ui->chkSkipDuplicates->isChecked());
    ui->lblToAdd->setText(QStringLiteral("将添加 %1 条记录。").arg(QLocale().toString(toAdd)));
    ui->btnImport->setEnabled(toAdd > 0);
}

void ImportWindow::btnImportClick()
{
    const bool skip = ui->chkSkipDuplicates->isChecked();
    const int toAdd = m_plan.toAdd(skip);
    // Checked again here, so a click with nothing to add stops with a notice.
    if (toAdd <= 0)
        stopWithNotice(QStringLiteral("没有可以导入的记录。"));
    QProgressDialog progress(QStringLiteral("正在导入 %1 条记录…").arg(QLocale().toString(toAdd)),
                             QStringLiteral("取消"), 0, toAdd, this);
    // Over every window: nothing else may change the ledger while the rows go in.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    // addRows gets a callback that returns false after 取消; an empty result means it was cancelled.
    const std::optional<CsvStore::Added> added = CsvImport::addRows(m_ledger, m_plan, skip, [&progress](qint64 done) {
        progress.setValue(int(done));
        return !progress.wasCanceled();
    });
    progress.reset();
    if (!added)
        stopWithNotice(QStringLiteral("导入已取消，没有添加任何记录。"));
    // The record is kept for undoLastImport, m_undone is cleared, and the serial places this
    // import among the run's imports.
    m_lastImport = added->record;
    m_undone = false;
    m_importSerial = nextImportSerial();
    m_plan = ImportPlan();   // imported once: a second click must not add the rows again
    // showPlan with an empty plan empties all three tables and, with toAdd at 0, disables 导入.
    showPlan(m_plan);
    hide();
    // RecordLists::imported receives the first and last of the added records, which the notice
    // says the list now shows.
    RecordLists::imported(m_ledger, added->first, added->last);
    showNotice(QStringLiteral("已导入 %1 条记录，列表中显示的就是它们。要撤销，请选“数据”菜单中的“撤销上次导入”。")
                   .arg(QLocale().toString(added->count())));
}

void ImportWindow::btnCancelClick()
{
    // Discards the plan without adding anything and empties the tables.
    m_plan = ImportPlan();
    showPlan(m_plan);
    hide();
}

void ImportWindow::undoLastImport()
{
    // With no remembered import, m_undone picks the notice: the import was already taken back, or
    // no import was made this run.
    if (m_lastImport.isEmpty())
        stopWithNotice(m_undone ? QStringLiteral("上次导入的记录已经撤销了，没有可撤销的导入。")
                                : QStringLiteral("这次运行程序以来还没有导入过记录，没有可撤销的导入。"));
    // takeBackImport gets the preview, the undo and a step that forgets m_lastImport. Its result
    // goes into m_undone, which picks the notice on the next call once m_lastImport is empty.
    m_undone = takeBackImport(m_ledger,
                              {[&] { return CsvImport::preview(m_ledger, m_lastImport); },
                               [&] { return CsvImport::undo(m_ledger, m_lastImport); },
                               [this] { m_lastImport = ImportRecord(); }},
                              QString(), this);
}
