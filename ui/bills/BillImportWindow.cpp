#include "ui/bills/BillImportWindow.h"
#include "ui_BillImportWindow.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/document/LedgerDocument.h"
#include "store/csv/CsvStatements.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"
#include "ui/bills/BillRulesWindow.h"
#include "ui/common/Boxes.h"
#include "ui/common/ImportOrder.h"
#include "store/engine/Workers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

BillImportWindow *billImportWindow = nullptr;

namespace {

BillFileChooser fileChooser;

QString money(qint64 units)
{
    return moneyText(double(units) / AmountScale);
}

QString originText(CategoryOrigin origin)
{
    switch (origin) {
    case CategoryOrigin::BuiltIn:
        return QStringLiteral("类别按账单的交易分类");
    case CategoryOrigin::History:
        return QStringLiteral("类别同账本里上一次");
    case CategoryOrigin::Rule:
        return QStringLiteral("类别按分类规则");
    case CategoryOrigin::Merchant:
        return QStringLiteral("类别按商家关键词");
    case CategoryOrigin::Original:
        return QStringLiteral("类别同原付款");
    case CategoryOrigin::Chosen:
        return QStringLiteral("类别已手动修改");
    case CategoryOrigin::Default:
        break;
    }
    return QStringLiteral("无法归类，记作其他费用");
}

// The category column's editor: the ledger's categories, and any typed text.
class CategoryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *box = new QComboBox(parent);
        box->setEditable(true);
        box->addItems(ledgerCategoryList());
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QComboBox *>(editor)->setCurrentText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QComboBox *>(editor)->currentText(), Qt::EditRole);
    }
};

} // namespace

void setBillFileChooser(BillFileChooser chooser)
{
    fileChooser = std::move(chooser);
}

// The plan's lines of one kind (to add, refunds, skipped, held, paired), as the preview shows them.
class BillLinesModel : public QAbstractTableModel
{
public:
    enum Kind { Records, Refunds, Skipped, InLedger, Pairs };
    enum Column { File, Line, Day, Item, Amount, Category, Note, Remark, ColumnCount };

    BillLinesModel(Kind kind, BillImportWindow *window) : QAbstractTableModel(window), m_kind(kind), m_window(window) {}

    void show(const BillPlan *plan)
    {
        beginResetModel();
        m_plan = plan;
        m_lines.clear();
        for (int i = 0; plan && i < plan->lines.size(); ++i) {
            if (belongs(plan->lines.at(i)))
                m_lines.append(i);
        }
        endResetModel();
    }
    int lineAt(int row) const { return m_lines.value(row, -1); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const QStringList titles = {QStringLiteral("文件"),     QStringLiteral("行号"),     QStringLiteral("日期"),
                                           QStringLiteral("消费类型"), QStringLiteral("金额"),     QStringLiteral("消费类别"),
                                           QStringLiteral("消费备注"), QStringLiteral("说明")};
        if (m_kind == Pairs && section == File)
            return QStringLiteral("仍然导入");
        return titles.value(section);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (m_kind == Records && index.column() == Category)
            flags |= Qt::ItemIsEditable;
        if (m_kind == Pairs && index.column() == File)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_plan)
            return QVariant();
        const BillLine &line = m_plan->lines.at(m_lines.at(index.row()));
        if (role == Qt::CheckStateRole && m_kind == Pairs && index.column() == File)
            return line.take ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::TextAlignmentRole)
            return index.column() == Line || index.column() == Amount ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
            return QVariant();
        const bool added = line.outcome == BillOutcome::Add;
        switch (index.column()) {
        case File:
            return QFileInfo(m_plan->files.at(line.file).fileName).fileName();
        case Line:
            return line.lineNumber;
        case Day:
            return ledgerDateText(line.day);
        case Item:
            return line.item;
        case Amount:
            return money(added ? line.recordUnits : line.units);
        case Category:
            if (role == Qt::ToolTipRole)
                return originText(line.origin);
            return added ? line.category : QString();
        case Note:
            return line.note();
        default:
            // A record without a remark says where its category came from.
            if (m_kind == Records && line.settledReason.isEmpty())
                return originText(line.origin);
            return line.settledReason;
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid())
            return false;
        const int line = m_lines.at(index.row());
        if (m_kind == Records && index.column() == Category && role == Qt::EditRole) {
            runAction([this, line, value] { m_window->categoryChosen(line, value.toString().trimmed()); });
            return true;
        }
        if (m_kind == Pairs && index.column() == File && role == Qt::CheckStateRole) {
            runAction([this, line, value] { m_window->pairTicked(line, value.toInt() == Qt::Checked); });
            return true;
        }
        return false;
    }

private:
    bool belongs(const BillLine &line) const
    {
        switch (m_kind) {
        case Records:
            return line.outcome == BillOutcome::Add;
        case Refunds:
            return line.action == BillAction::Refund;
        case Skipped:
            return line.action != BillAction::Refund
                && (line.outcome == BillOutcome::Skipped || line.outcome == BillOutcome::Netted);
        case InLedger:
            return line.outcome == BillOutcome::InLedger;
        case Pairs:
            return !line.inLedger && !line.inOtherFile && (line.pairedWith >= 0 || !line.pairedInLedger.isEmpty());
        }
        return false;
    }

    Kind m_kind;
    BillImportWindow *m_window;
    const BillPlan *m_plan = nullptr;
    QList<int> m_lines;
};

BillImportWindow::BillImportWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BillImportWindow), m_ledger(ledger),
      m_records(new BillLinesModel(BillLinesModel::Records, this)),
      m_refunds(new BillLinesModel(BillLinesModel::Refunds, this)),
      m_skipped(new BillLinesModel(BillLinesModel::Skipped, this)),
      m_inLedger(new BillLinesModel(BillLinesModel::InLedger, this)),
      m_pairs(new BillLinesModel(BillLinesModel::Pairs, this))
{
    ui->setupUi(this);
    setModal(false);
    const QList<QPair<QTableView *, BillLinesModel *>> tables = {
        {ui->tblRecords, m_records}, {ui->tblRefunds, m_refunds}, {ui->tblSkipped, m_skipped},
        {ui->tblInLedger, m_inLedger}, {ui->tblPairs, m_pairs}};
    for (const auto &[table, model] : tables) {
        table->setModel(model);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Outside the records the reason matters most: it stands right after the amount.
        if (model != m_records)
            table->horizontalHeader()->moveSection(BillLinesModel::Remark, BillLinesModel::Category);
    }
    ui->tblSkipped->hideColumn(BillLinesModel::Category);
    ui->tblInLedger->hideColumn(BillLinesModel::Category);
    ui->tblRecords->setItemDelegateForColumn(BillLinesModel::Category, new CategoryDelegate(this));
    ui->tblRecords->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setBusy(false);
    showPlan();

    connectAction(ui->btnChoose, &QPushButton::clicked, this, &BillImportWindow::btnChooseClick);
    connectAction(ui->btnStop, &QPushButton::clicked, this, &BillImportWindow::btnStopClick);
    connectAction(ui->btnImport, &QPushButton::clicked, this, &BillImportWindow::btnImportClick);
    connectAction(ui->btnMakeRule, &QPushButton::clicked, this, &BillImportWindow::btnMakeRuleClick);
    connectAction(ui->btnRules, &QPushButton::clicked, this, &BillImportWindow::btnRulesClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connectAction(&m_reading, &QFutureWatcher<Outcome>::finished, this, &BillImportWindow::previewRead);
    // A preview holds what the ledger had when it was read; any change after it is checked again before an import.
    connect(&m_ledger, &LedgerDocument::changed, this, [this] { m_stale = !m_plan.files.isEmpty(); });
}

BillImportWindow::~BillImportWindow()
{
    if (m_stop)
        *m_stop = true;
    m_reading.waitForFinished();
    delete ui;
}

void BillImportWindow::setBusy(bool busy)
{
    ui->barProgress->setVisible(busy);
    ui->btnStop->setVisible(busy);
    ui->btnChoose->setEnabled(!busy);
    if (busy) {
        ui->barProgress->setRange(0, 0);
        ui->lblBusy->setText(QStringLiteral("正在读取账单…"));
    }
}

void BillImportWindow::chooseFiles()
{
    const QStringList paths = fileChooser
        ? fileChooser()
        : QFileDialog::getOpenFileNames(parentWidget(), QStringLiteral("选择要导入的账单"), QString(),
                                        QStringLiteral("账单 (*.csv *.xlsx);;所有文件 (*)"));
    if (paths.isEmpty())
        return;
    show();
    raise();
    activateWindow();
    previewFiles(paths);
}

void BillImportWindow::btnChooseClick()
{
    chooseFiles();
}

void BillImportWindow::previewFiles(const QStringList &paths)
{
    if (m_reading.isRunning())
        stopWithNotice(QStringLiteral("还在读取上一次选择的账单，请等它读完或先点“取消”。"));
    m_plan = BillPlan();
    showPlan();
    setBusy(true);
    m_stop = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    const QString ledgerFile = QDir::current().absoluteFilePath(m_ledger.fileName());
    QPointer<QProgressBar> bar = ui->barProgress;
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [paths, ledgerFile, stop, bar] {
        Outcome outcome;
        try {
            outcome.plan = previewBills(paths, ledgerFile, [stop, bar](int done, int total) {
                if (bar)
                    QMetaObject::invokeMethod(bar.data(), [bar, done, total] {
                    if (bar) {
                        bar->setRange(0, total);
                        bar->setValue(done);
                    }
                });
                return !*stop;
            });
        } catch (const StoreError &failure) {
            outcome.failure = failure.message();
        }
        return outcome;
    }));
}

void BillImportWindow::btnStopClick()
{
    if (m_stop)
        *m_stop = true;
}

void BillImportWindow::previewRead()
{
    setBusy(false);
    const Outcome outcome = m_reading.result();
    if (!outcome.failure.isEmpty()) {
        ui->lblBusy->setText(QStringLiteral("没有读入账单。"));
        throw StoreError(outcome.failure);
    }
    if (!outcome.plan) {
        ui->lblBusy->setText(QStringLiteral("已取消，没有读入账单。"));
        return;
    }
    m_plan = *outcome.plan;
    m_stale = false;
    m_rules = BillStore(m_ledger.connection()).rules();
    ui->lblBusy->clear();
    showPlan();
    emit previewShown();
}

void BillImportWindow::showPlan()
{
    for (BillLinesModel *model : {m_records, m_refunds, m_skipped, m_inLedger, m_pairs})
        model->show(&m_plan);
    for (QTableView *table : {ui->tblRecords, ui->tblRefunds, ui->tblSkipped, ui->tblInLedger, ui->tblPairs}) {
        table->resizeColumnsToContents();
        for (int column = 0; column < BillLinesModel::ColumnCount; ++column)   // a long goods text keeps the rest in view
            table->setColumnWidth(column, std::min(table->columnWidth(column), 280));
    }

    const QLocale locale;
    QStringList files;
    for (int f = 0; f < m_plan.files.size(); ++f) {
        const BillFile &file = m_plan.files.at(f);
        files.append(QStringLiteral("%1：%2账单，%3 至 %4，%5；添加 %6 条，跳过 %7 条，已有 %8 条，可能重复 %9 条，账本增加 %10")
                         .arg(QFileInfo(file.fileName).fileName(), billSourceName(file.layout), ledgerDateText(file.periodFrom),
                              ledgerDateText(file.periodTo), billFormatText(file),
                              locale.toString(m_plan.count(BillOutcome::Add, f)),
                              locale.toString(m_plan.count(BillOutcome::Skipped, f) + m_plan.count(BillOutcome::Netted, f)),
                              locale.toString(m_plan.count(BillOutcome::InLedger, f)),
                              locale.toString(m_plan.count(BillOutcome::Paired, f)))
                         .arg(money(m_plan.netUnits(f))));
    }
    ui->lblFiles->setText(files.isEmpty() ? QStringLiteral("还没有选择账单文件。") : files.join(u'\n'));
    ui->tabPreview->setTabText(0, QStringLiteral("将添加的记录（%1）").arg(locale.toString(m_records->rowCount())));
    ui->tabPreview->setTabText(1, QStringLiteral("退款（%1）").arg(locale.toString(m_refunds->rowCount())));
    ui->tabPreview->setTabText(2, QStringLiteral("跳过的行（%1）").arg(locale.toString(m_skipped->rowCount())));
    ui->tabPreview->setTabText(3, QStringLiteral("账本中已有（%1）").arg(locale.toString(m_inLedger->rowCount())));
    ui->tabPreview->setTabText(4, QStringLiteral("可能重复（%1）").arg(locale.toString(m_pairs->rowCount())));
    const int toAdd = m_records->rowCount();
    ui->lblNet->setText(m_plan.files.isEmpty() ? QString()
                                               : QStringLiteral("将添加 %1 条记录，账本的消费合计净增加 %2。")
                                                     .arg(locale.toString(toAdd), money(m_plan.netUnits())));
    ui->btnImport->setEnabled(toAdd > 0);
    ui->btnMakeRule->setEnabled(toAdd > 0);
}

void BillImportWindow::categoryChosen(int line, const QString &category)
{
    if (category.isEmpty())
        stopWithNotice(QStringLiteral("消费类别不能是空的，请选择或填写一个类别。"));
    m_plan.lines[line].chosenCategory = category;
    m_plan.assignCategories(m_rules);
    m_plan.settle();
    showPlan();
}

void BillImportWindow::pairTicked(int line, bool take)
{
    m_plan.lines[line].take = take;
    m_plan.settle();
    showPlan();
}

void BillImportWindow::rulesChanged()
{
    m_rules = BillStore(m_ledger.connection()).rules();
    m_plan.assignCategories(m_rules);
    m_plan.settle();
    showPlan();
}

void BillImportWindow::btnMakeRuleClick()
{
    const int line = m_records->lineAt(ui->tblRecords->currentIndex().row());
    if (line < 0)
        stopWithNotice(QStringLiteral("请先在“将添加的记录”中选中一行，再把它的交易对方和类别记成规则。"));
    const BillLine &chosen = m_plan.lines.at(line);
    const bool byParty = !chosen.counterparty.isEmpty();
    const BillRule rule{0, byParty ? RuleField::Counterparty : RuleField::Item, byParty ? chosen.counterparty : chosen.item,
                        chosen.category};
    BillStore(m_ledger.connection()).addRule(rule);
    rulesChanged();
    ui->lblBusy->setText(QStringLiteral("已记成规则：%1。可以在“分类规则”中修改或删除。").arg(rule.text()));
}

void BillImportWindow::btnRulesClick()
{
    if (!m_rulesWindow) {
        m_rulesWindow = new BillRulesWindow(m_ledger.connection(), this);
        connectAction(m_rulesWindow, &BillRulesWindow::rulesChanged, this, &BillImportWindow::rulesChanged);
    }
    m_rulesWindow->show();
    m_rulesWindow->raise();
    m_rulesWindow->activateWindow();
}

void BillImportWindow::btnImportClick()
{
    if (m_reading.isRunning())
        stopWithNotice(QStringLiteral("账单还在读取中，请等预览出来后再导入。"));
    if (m_stale) {
        m_stale = false;
        BillLedgerReader(QDir::current().absoluteFilePath(m_ledger.fileName())).complete(m_plan);
        showPlan();
        stopWithNotice(QStringLiteral("预览之后账本有了改动，预览已按现在的账本重新核对（已有的付款、可能重复的行和类别）。"
                                      "请看过后再点“导入”。"));
    }
    if (m_plan.records().isEmpty())
        stopWithNotice(QStringLiteral("没有可以导入的记录。"));
    const BillImport added = [this] {
        const WaitCursor busy;
        return BillStore(m_ledger.connection()).importPlan(m_plan);
    }();
    m_lastImport = added;
    m_importSerial = nextImportSerial();
    m_plan = BillPlan();   // imported once: a second click must not add the rows again
    showPlan();
    hide();
    m_ledger.list(Statements::ListImported, {{QStringLiteral("first"), added.first}, {QStringLiteral("last"), added.last}});
    showNotice(QStringLiteral("已导入 %1 条记录，账本的消费合计净增加 %2；列表中显示的就是它们。"
                              "要撤销，请选“数据”菜单中的“撤销上次导入”。")
                   .arg(QLocale().toString(added.count()), money(added.units)));
}

void BillImportWindow::undoLastImport()
{
    if (!m_lastImport)
        stopWithNotice(QStringLiteral("这次运行程序以来还没有导入过账单，没有可撤销的导入。"));
    BillStore store(m_ledger.connection());
    takeBackImport(m_ledger,
                   {[&] { return store.lookAtImport(*m_lastImport); }, [&] { return store.undoImport(*m_lastImport); },
                    [this] { m_lastImport.reset(); }},
                   QStringLiteral("账单"), parentWidget());
}
