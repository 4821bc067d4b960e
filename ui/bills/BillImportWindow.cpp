/*
 * Shows a preview of bill files before they become ledger records, then carries out the import.
 * previewFiles reads the files on the worker pool, with a shared stop flag and a progress
 * callback. previewRead then takes the resulting BillPlan into m_plan. Each change the user makes
 * (a tick, a category, a rule) edits m_plan, settles it again and calls showPlan. showPlan sorts
 * the lines onto six tabs, one BillLinesModel each, and refreshes the totals. btnImportClick
 * rechecks a stale plan, imports it, empties the preview and keeps the result so that
 * undoLastImport can take it back.
 */
#include "ui/bills/BillImportWindow.h"
#include "ui_BillImportWindow.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/bills/BillLedger.h"
#include "store/bills/BillPreview.h"
#include "store/document/LedgerDocument.h"
#include "store/api/StoreError.h"
#include "store/grid/RecordLists.h"
#include "ui/bills/BillRulesWindow.h"
#include "ui/common/Boxes.h"
#include "ui/common/ImportOrder.h"
#include "store/sqlite/Workers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QLocale>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// When set through setBillFileChooser, chooseFiles calls this instead of opening the file dialog;
// an empty function means the dialog is used.
BillFileChooser fileChooser;

QString money(qint64 units)
{
    // Divides the whole units by AmountScale as a double, giving the amount moneyText formats.
    return moneyText(double(units) / AmountScale);
}

// Where a line's category came from, in a word for the column and in a sentence for its tip.
QString originWord(CategoryOrigin origin)
{
    // Default and any value not named fall through to the word after the switch.
    switch (origin) {
    case CategoryOrigin::BuiltIn:
        return QStringLiteral("账单分类");
    case CategoryOrigin::History:
        return QStringLiteral("账本里上次");
    case CategoryOrigin::Merchant:
        return QStringLiteral("商家关键词");
    case CategoryOrigin::Rule:
        return QStringLiteral("规则");
    case CategoryOrigin::Original:
        return QStringLiteral("同原付款");
    case CategoryOrigin::Chosen:
        return QStringLiteral("手动");
    case CategoryOrigin::Default:
        break;
    }
    return QStringLiteral("默认");
}

QString originText(CategoryOrigin origin)
{
    // The tooltip sentence for the same origin as originWord; Default falls through to the
    // sentence after the switch.
    switch (origin) {
    case CategoryOrigin::BuiltIn:
        return QStringLiteral("类别按账单自己的交易分类");
    case CategoryOrigin::History:
        return QStringLiteral("类别同账本里这个交易对方或商品上一次的类别");
    case CategoryOrigin::Merchant:
        return QStringLiteral("类别按内置的商家关键词（可在“分类规则”中查看，用自己的规则取代）");
    case CategoryOrigin::Rule:
        return QStringLiteral("类别按你的分类规则");
    case CategoryOrigin::Original:
        return QStringLiteral("类别同原付款");
    case CategoryOrigin::Chosen:
        return QStringLiteral("类别已手动修改");
    case CategoryOrigin::Default:
        break;
    }
    return QStringLiteral("无法归类，记作其他费用");
}

// The categories a picker offers: the ledger's, then any other the preview already uses.
QStringList categoryChoices(const BillPlan *plan)
{
    // The ledger's categories keep their own order; the loop adds each plan category not yet
    // listed, once, and skips empty ones. With a null plan only the ledger's list comes back.
    QStringList choices = ledgerCategoryList();
    for (int i = 0; plan && i < plan->lines.size(); ++i) {
        const QString &category = plan->lines.at(i).category;
        if (!category.isEmpty() && !choices.contains(category))
            choices.append(category);
    }
    return choices;
}

// A category picker whose closed box and open list show every category whole.
QComboBox *makeCategoryPicker(QWidget *parent, const QStringList &choices)
{
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    box->setAccessibleName(QStringLiteral("消费类别"));
    box->addItems(choices);
    box->setMaxVisibleItems(int(choices.size()));   // every category at once, no scrolling
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The list is as wide as its longest entry even when the box is narrower (no "…").
    box->view()->setTextElideMode(Qt::ElideNone);
    // The open list's minimum width is its widest entry, plus the frame on both sides, plus room
    // for a scroll bar, so no entry is cut when a scroll bar appears.
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth()
                                 + box->view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    return box;
}

// The category column is as wide as its picker, so the category and the box's arrow show whole.
int categoryColumnWidth(QWidget *table, const BillPlan *plan)
{
    // A throwaway picker with the same choices the editor will offer is measured and then deleted
    // by the unique_ptr, so the column matches the real editor's width.
    const std::unique_ptr<QComboBox> picker(makeCategoryPicker(table, categoryChoices(plan)));
    return picker->sizeHint().width();
}

// The category column's editor: the ledger's categories, and any typed text.
class CategoryDelegate : public QStyledItemDelegate
{
public:
    // m_plan points at the window's m_plan member, which is reassigned in place, so the choices
    // are read afresh each time an editor opens.
    CategoryDelegate(const BillPlan *plan, QObject *parent) : QStyledItemDelegate(parent), m_plan(plan) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return makeCategoryPicker(parent, categoryChoices(m_plan));
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        const QString category = index.data(Qt::EditRole).toString();
        // findText needs the exact text; a category not in the list, such as one typed earlier,
        // goes into the edit field instead.
        const int at = box->findText(category);
        if (at >= 0)
            box->setCurrentIndex(at);   // the open list then starts at the row's category
        else
            box->setEditText(category);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // Leaving the editor commits too: only a different category is a change.
        const QString chosen = static_cast<QComboBox *>(editor)->currentText().trimmed();
        if (chosen != index.data(Qt::EditRole).toString())
            model->setData(index, chosen, Qt::EditRole);
    }
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The editor starts on the cell but is widened to its own size hint, so a narrow column
        // still shows the picker whole.
        QRect place = option.rect;
        place.setWidth(std::max(place.width(), editor->sizeHint().width()));
        editor->setGeometry(place);
    }

private:
    const BillPlan *m_plan;
};

} // namespace

void setBillFileChooser(BillFileChooser chooser)
{
    fileChooser = std::move(chooser);
}

// The plan's lines of one kind (to add, to decide, refunds, skipped, held, paired), as the
// preview shows them. Which tab a line is on is fixed when the preview is read (by what the
// line would be with nothing ticked or unticked), so a tick never moves a row away from
// under the user; the tick and the totals say what the import will do.
class BillLinesModel : public QAbstractTableModel
{
public:
    // Kind chooses which plan lines a model holds; see belongs for the test each kind applies.
    enum Kind { Records, Asks, Refunds, Skipped, InLedger, Pairs };
    // The order here is also the column numbering and the order of the header titles; ColumnCount
    // closes the list and counts the columns.
    enum Column { Take, File, Line, Day, Item, Amount, Category, Origin, Note, Remark, ColumnCount };

    BillLinesModel(Kind kind, BillImportWindow *window) : QAbstractTableModel(window), m_kind(kind), m_window(window) {}

    // The plan's rows of this kind: a fresh preview starts over; otherwise, when the rows are
    // the same, only their contents change, so the view keeps its selection and editor.
    void show(const BillPlan *plan, const QList<BillOutcome> &natural, bool fresh)
    {
        QList<int> lines;
        for (int i = 0; plan && i < plan->lines.size(); ++i) {
            if (belongs(plan->lines.at(i), natural.at(i)))
                lines.append(i);
        }
        // m_natural is updated even when the rows are kept, because tickable and hasCategory read
        // it.
        m_natural = natural;
        // Same plan, not a fresh preview and the same line indexes: only dataChanged is emitted.
        // Anything else resets the model.
        if (!fresh && plan == m_plan && lines == m_lines) {
            refresh();
            return;
        }
        beginResetModel();
        m_plan = plan;
        m_lines = lines;
        endResetModel();
    }
    // Ticks, categories or totals changed; the rows are the same.
    void refresh()
    {
        // With no rows, index(rowCount() - 1, …) would be invalid, so nothing is emitted.
        if (!m_lines.isEmpty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
    // Returns -1 for a row out of range, including row -1 of an invalid current index; rowOf
    // likewise returns -1 for a line this model does not show.
    int lineAt(int row) const { return m_lines.value(row, -1); }
    int rowOf(int line) const { return int(m_lines.indexOf(line)); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : ColumnCount; }

    // The user may tick or untick the line (an Add or Netted line is left out, an Ask or
    // Paired line taken); income, neutral rows and payments the ledger holds are not theirs to add.
    bool tickable(int line) const
    {
        // A line outside m_natural counts as Skipped. Example: an Add line whose action is Skip
        // sits on the records tab, yet it cannot be ticked.
        switch (m_natural.value(line, BillOutcome::Skipped)) {
        case BillOutcome::Add:
        case BillOutcome::Netted:
            return m_plan->lines.at(line).action != BillAction::Skip;
        case BillOutcome::Ask:
        case BillOutcome::Paired:
            return true;
        case BillOutcome::Skipped:
        case BillOutcome::InLedger:
            break;
        }
        return false;
    }
    // A line that is or can become a record has a category to show and change.
    bool hasCategory(int line) const
    {
        const BillOutcome natural = m_natural.value(line, BillOutcome::Skipped);
        return natural == BillOutcome::Add || natural == BillOutcome::Ask || natural == BillOutcome::Paired;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const QStringList titles = {QStringLiteral("导入"),     QStringLiteral("文件"),     QStringLiteral("行号"),
                                           QStringLiteral("日期"),     QStringLiteral("消费类型"), QStringLiteral("金额"),
                                           QStringLiteral("消费类别"), QStringLiteral("类别依据"), QStringLiteral("消费备注"),
                                           QStringLiteral("说明")};
        // value gives an empty QVariant for a section beyond the ten titles.
        return titles.value(section);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (!index.isValid())
            return flags;
        // A row indexes this model's own list, whose entries are indexes into the plan's lines.
        const int line = m_lines.at(index.row());
        if (index.column() == Category && hasCategory(line))
            flags |= Qt::ItemIsEditable;
        if (index.column() == Take && tickable(line))
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_plan)
            return QVariant();
        const int at = m_lines.at(index.row());
        const BillLine &line = m_plan->lines.at(at);
        // The tick follows the current outcome, not the natural one: a ticked Ask line that now
        // settles as Add shows checked while it stays on the Asks tab.
        const bool counts = line.outcome == BillOutcome::Add || line.outcome == BillOutcome::Netted;
        if (index.column() == Take) {
            if (role == Qt::CheckStateRole)
                return counts ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::ToolTipRole)
                return tickable(at) ? QStringLiteral("勾选的行会导入（空格键勾选或取消）")
                                    : QStringLiteral("这一行不会导入：%1").arg(line.settledReason);
            if (role == Qt::AccessibleTextRole)
                return counts ? QStringLiteral("导入") : QStringLiteral("不导入");
            return QVariant();
        }
        if (role == Qt::TextAlignmentRole)
            return index.column() == Line || index.column() == Amount ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        // The text columns answer the display, edit and tooltip roles alike, so a tooltip repeats
        // the cell unless its column returns a tooltip of its own.
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
            return QVariant();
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
            // A line that will be added shows recordUnits; any other line shows the units read
            // from the file.
            return money(line.outcome == BillOutcome::Add ? line.recordUnits : line.units);
        case Category:
            if (!hasCategory(at))
                return QString();
            if (role == Qt::ToolTipRole)
                return QStringLiteral("%1。双击可以改类别。").arg(originText(line.origin));
            return line.category;
        case Origin:
            if (!hasCategory(at))
                return QString();
            return role == Qt::ToolTipRole ? originText(line.origin) : originWord(line.origin);
        case Note:
            return line.note();
        default:
            // Remark, and any column not named above, shows the settled reason.
            return line.settledReason;
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid())
            return false;
        const int line = m_lines.at(index.row());
        if (index.column() == Category && role == Qt::EditRole && hasCategory(line)) {
            // The edit goes to the window, not into the model: the window changes m_plan and
            // redraws every model through showPlan. Returning true tells the view the edit was
            // taken.
            runAction([this, line, value] { m_window->categoryChosen(line, value.toString().trimmed()); });
            return true;
        }
        if (index.column() == Take && role == Qt::CheckStateRole && tickable(line)) {
            // Checked means the user wants the line imported; lineTicked turns that into take or
            // leftOut.
            runAction([this, line, value] { m_window->lineTicked(line, value.toInt() == Qt::Checked); });
            return true;
        }
        return false;
    }

private:
    bool belongs(const BillLine &line, BillOutcome natural) const
    {
        // The tab comes from the natural outcome. Refunds go by their action alone, whatever they
        // settle to, and Skipped also holds Netted lines that are not refunds.
        switch (m_kind) {
        case Records:
            return natural == BillOutcome::Add;
        case Asks:
            return natural == BillOutcome::Ask;
        case Refunds:
            return line.action == BillAction::Refund;
        case Skipped:
            return line.action != BillAction::Refund && (natural == BillOutcome::Skipped || natural == BillOutcome::Netted);
        case InLedger:
            return natural == BillOutcome::InLedger;
        case Pairs:
            return natural == BillOutcome::Paired;
        }
        return false;
    }

    Kind m_kind;
    BillImportWindow *m_window;
    const BillPlan *m_plan = nullptr;
    QList<int> m_lines;
    QList<BillOutcome> m_natural;
};

BillImportWindow::BillImportWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BillImportWindow), m_ledger(ledger),
      m_records(new BillLinesModel(BillLinesModel::Records, this)),
      m_asks(new BillLinesModel(BillLinesModel::Asks, this)),
      m_refunds(new BillLinesModel(BillLinesModel::Refunds, this)),
      m_skipped(new BillLinesModel(BillLinesModel::Skipped, this)),
      m_inLedger(new BillLinesModel(BillLinesModel::InLedger, this)),
      m_pairs(new BillLinesModel(BillLinesModel::Pairs, this))
{
    ui->setupUi(this);
    setModal(false);
    // The file summary reads as part of the window, not as a box of its own.
    ui->scrFiles->viewport()->setAutoFillBackground(false);
    ui->scrFilesContents->setAutoFillBackground(false);
    for (const auto &[table, model] : tables()) {
        table->setModel(model);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        table->setTabKeyNavigation(false);   // Tab leaves the table for the buttons; arrows move inside it
        // Each table gets its own delegate, parented to the table, reading the plan through a
        // pointer to m_plan.
        table->setItemDelegateForColumn(BillLinesModel::Category, new CategoryDelegate(&m_plan, table));
        table->installEventFilter(this);
        // Outside the records the reason matters most: it stands right after the amount.
        if (model != m_records)
            table->horizontalHeader()->moveSection(BillLinesModel::Remark, BillLinesModel::Category);
    }
    // Skipped lines and lines the ledger holds never pass hasCategory, so their tabs hide the
    // category and origin columns.
    for (QTableView *table : {ui->tblSkipped, ui->tblInLedger}) {
        table->hideColumn(BillLinesModel::Category);
        table->hideColumn(BillLinesModel::Origin);
    }
    // Draws the empty preview at once: the summary says no file is chosen and every tab shows
    // zero.
    setBusy(false);
    showPlan(Fit::Columns);

    connectAction(ui->btnChoose, &QPushButton::clicked, this, &BillImportWindow::btnChooseClick);
    connectAction(ui->btnStop, &QPushButton::clicked, this, &BillImportWindow::btnStopClick);
    connectAction(ui->btnImport, &QPushButton::clicked, this, &BillImportWindow::btnImportClick);
    connectAction(ui->btnApplyParty, &QPushButton::clicked, this, &BillImportWindow::btnApplyPartyClick);
    connectAction(ui->btnMakeRule, &QPushButton::clicked, this, &BillImportWindow::btnMakeRuleClick);
    connectAction(ui->btnRules, &QPushButton::clicked, this, &BillImportWindow::btnRulesClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    // previewRead runs through connectAction when the worker's future finishes.
    connectAction(&m_reading, &QFutureWatcher<Outcome>::finished, this, &BillImportWindow::previewRead);
    // A preview holds what the ledger had when it was read; any change after it is checked again before an import.
    // A change of records (anyone's) or of another member's rules; this window's own rules name no days.
    connect(&m_ledger, &LedgerDocument::changed, this,
            [this](const LedgerChange &change) { m_stale = m_stale || (!m_plan.files.isEmpty() && change.touches({}, {})); });
}

BillImportWindow::~BillImportWindow()
{
    // An editor left open must not commit into a window half taken down.
    for (const auto &[table, model] : tables())
        QObject::disconnect(table->itemDelegateForColumn(BillLinesModel::Category), nullptr, table, nullptr);
    // Stops and waits for any reading before ui is deleted, so no read, and no progress update
    // aimed at its bar, is left running once the window is gone.
    if (m_stop)
        *m_stop = true;
    m_reading.waitForFinished();
    delete ui;
}

QList<QPair<QTableView *, BillLinesModel *>> BillImportWindow::tables() const
{
    // This order must match the tab order of tabPreview: selectedLine picks a pair by the current
    // tab's index, and showTotals titles the tabs by the same positions.
    return {{ui->tblRecords, m_records}, {ui->tblAsks, m_asks},         {ui->tblRefunds, m_refunds},
            {ui->tblSkipped, m_skipped}, {ui->tblInLedger, m_inLedger}, {ui->tblPairs, m_pairs}};
}

bool BillImportWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Space ticks the current row whichever of its cells has the focus.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        for (const auto &[table, model] : tables()) {
            // Only the table the key was sent to counts, and only when it has a current cell.
            if (table != watched || !table->currentIndex().isValid())
                continue;
            const QModelIndex tick = model->index(table->currentIndex().row(), BillLinesModel::Take);
            if (tick.flags() & Qt::ItemIsUserCheckable)
                model->setData(tick, tick.data(Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                               Qt::CheckStateRole);
            // The space is consumed even when the row cannot be ticked, so the view does not
            // handle it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BillImportWindow::setBusy(bool busy)
{
    ui->barProgress->setVisible(busy);
    ui->btnStop->setVisible(busy);
    // Choosing is disabled while reading; setBusy(false) leaves lblBusy's text for its caller to
    // set.
    ui->btnChoose->setEnabled(!busy);
    if (busy) {
        // A 0..0 range makes the bar a busy indicator until the first progress report sets a real
        // range.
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
    // An empty list means the user cancelled; the window and its preview stay as they were.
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
    // A second read is refused while one runs, before the current preview is touched.
    if (m_reading.isRunning())
        stopWithNotice(QStringLiteral("还在读取上一次选择的账单，请等它读完或先点“取消”。"));
    // The old preview is cleared and shown empty at once, so no earlier rows stay on screen during
    // the read.
    m_plan = BillPlan();
    showPlan(Fit::Columns);
    setBusy(true);
    // Each read gets a fresh flag: btnStopClick and the destructor set the latest one, and the
    // worker keeps its own copy of the pointer.
    m_stop = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    // The WorkerLedger is made here on the GUI thread and copied into the task.
    const WorkerLedger ledger(m_ledger);
    // The QPointer turns null if the bar is deleted; it is checked in the worker and again when
    // the queued call runs.
    QPointer<QProgressBar> bar = ui->barProgress;
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [paths, ledger, stop, bar] {
        Outcome outcome;
        try {
            outcome.plan = BillPreview::preview(paths, ledger, [stop, bar](int done, int total) {
                if (bar)
                    QMetaObject::invokeMethod(bar.data(), [bar, done, total] {
                    if (bar) {
                        bar->setRange(0, total);
                        bar->setValue(done);
                    }
                });
                // Returning false asks the preview to stop reading.
                return !*stop;
            });
        } catch (const StoreError &failure) {
            // Only StoreError is caught, and it is carried back whole; previewRead rethrows it.
            outcome.failure = failure;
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
    if (outcome.failure) {
        ui->lblBusy->setText(QStringLiteral("没有读入账单。"));
        // The worker's failure is rethrown on the GUI thread, after the label says nothing was
        // read.
        throw *outcome.failure;
    }
    // Neither a plan nor a failure is taken as a read that was stopped.
    if (!outcome.plan) {
        ui->lblBusy->setText(QStringLiteral("已取消，没有读入账单。"));
        return;
    }
    m_plan = *outcome.plan;
    // The fresh plan matches the ledger as it is now; the rules are reloaded so later category
    // changes use the current ones.
    m_stale = false;
    m_rules = BillLedger::rules(m_ledger);
    ui->lblBusy->clear();
    showPlan(Fit::Columns);
    emit previewShown();
}

void BillImportWindow::showPlan(Fit fit)
{
    // Each line's tab: what it would be with nothing ticked or unticked.
    BillPlan untouched = m_plan;
    // Clearing leftOut and take on a copy, then settling it, gives each line's outcome without the
    // user's choices. Example: a ticked Ask line still comes back as Ask here, so it stays on the
    // Asks tab.
    for (BillLine &line : untouched.lines) {
        line.leftOut = false;
        line.take = false;
    }
    untouched.settle();
    QList<BillOutcome> natural;
    natural.reserve(untouched.lines.size());
    for (const BillLine &line : untouched.lines)
        natural.append(line.outcome);

    for (const auto &[table, model] : tables()) {
        // A change keeps what the user had: the row, the scroll position and the widths.
        const int current = model->lineAt(table->currentIndex().row());
        const int column = table->currentIndex().column();
        const int down = table->verticalScrollBar()->value();
        const int across = table->horizontalScrollBar()->value();
        QList<int> widths;
        for (int c = 0; c < BillLinesModel::ColumnCount; ++c)
            widths.append(table->columnWidth(c));
        const bool hadRows = model->rowCount() > 0;

        // Fit::Columns stands for a fresh preview, and a fresh preview always resets the models.
        model->show(&m_plan, natural, fit == Fit::Columns);

        // A new preview, or a tab that had no rows before, sizes its columns to their content; a
        // tab that had rows keeps the user's widths.
        if (fit == Fit::Columns || !hadRows) {
            table->resizeColumnsToContents();
            for (int c = 0; c < BillLinesModel::ColumnCount; ++c)   // a long goods text keeps the rest in view
                table->setColumnWidth(c, std::min(table->columnWidth(c), 280));
            table->setColumnWidth(BillLinesModel::Category,
                                  std::max(table->columnWidth(BillLinesModel::Category), categoryColumnWidth(table, &m_plan)));
            continue;
        }
        for (int c = 0; c < BillLinesModel::ColumnCount; ++c)
            table->setColumnWidth(c, widths.at(c));
        const int row = model->rowOf(current);
        // A current cell is restored only when the view has none; column -1 from an invalid index
        // becomes 0.
        if (row >= 0 && !table->currentIndex().isValid())
            table->setCurrentIndex(model->index(row, std::max(column, 0)));
        // The scroll positions are restored last, after the widths and the current cell have
        // settled.
        table->verticalScrollBar()->setValue(down);
        table->horizontalScrollBar()->setValue(across);
    }
    showTotals();
}

void BillImportWindow::showTotals()
{
    const QLocale locale;
    QStringList files;
    for (int f = 0; f < m_plan.files.size(); ++f) {
        const BillFile &file = m_plan.files.at(f);
        // The skipped count also includes Netted lines, matching the Skipped tab. The amount is
        // the tenth placeholder, filled by a second arg call, because the many-string overload of
        // arg takes at most nine strings.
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
    fitFileSummary();
    const QList<QPair<BillLinesModel *, QString>> titles = {
        {m_records, QStringLiteral("将添加的记录（%1）")}, {m_asks, QStringLiteral("需要你决定（%1）")},
        {m_refunds, QStringLiteral("退款（%1）")},          {m_skipped, QStringLiteral("跳过的行（%1）")},
        {m_inLedger, QStringLiteral("账本中已有（%1）")},   {m_pairs, QStringLiteral("可能重复（%1）")}};
    for (int tab = 0; tab < titles.size(); ++tab)
        ui->tabPreview->setTabText(tab, titles.at(tab).second.arg(locale.toString(titles.at(tab).first->rowCount())));

    const int toAdd = m_plan.count(BillOutcome::Add);
    QString net;
    if (!m_plan.files.isEmpty()) {
        net = QStringLiteral("将添加 %1 条记录，账本的消费合计净增加 %2。").arg(locale.toString(toAdd), money(m_plan.netUnits()));
        // Lines still settled as Ask are unticked and will not be imported; the note gives their
        // number.
        const int undecided = m_plan.count(BillOutcome::Ask);
        if (undecided > 0)
            net += QStringLiteral("“需要你决定”中有 %1 行未勾选，不会导入。").arg(locale.toString(undecided));
    }
    ui->lblNet->setText(net);
    // Import is enabled only when at least one line settles as Add.
    ui->btnImport->setEnabled(toAdd > 0);
    ui->btnMakeRule->setEnabled(!m_plan.lines.isEmpty());
    ui->btnApplyParty->setEnabled(!m_plan.lines.isEmpty());
}

void BillImportWindow::fitFileSummary()
{
    // As tall as its text up to five lines; beyond that it scrolls and the table keeps the room.
    const int width = ui->scrFiles->width() - ui->scrFiles->verticalScrollBar()->sizeHint().width();
    // max(width, 1) keeps the argument positive before the layout has given the area a width.
    const int text = ui->lblFiles->heightForWidth(std::max(width, 1));
    // Example: with 18-px line spacing the cap is 90 px; a two-line text of 36 px gets exactly 36.
    ui->scrFiles->setFixedHeight(std::min(text, 5 * ui->lblFiles->fontMetrics().lineSpacing()));
}

void BillImportWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A new width rewraps the file summary, so its height is worked out again.
    fitFileSummary();
}

int BillImportWindow::selectedLine() const
{
    // The current tab's index picks the table and model pair shown.
    const auto [table, model] = tables().at(ui->tabPreview->currentIndex());
    // No selection gives -1; a selected line without a category is refused the same way.
    const int line = table->selectionModel()->hasSelection() ? model->lineAt(table->currentIndex().row()) : -1;
    if (line < 0 || !model->hasCategory(line))
        stopWithNotice(QStringLiteral("请先在预览中选中一行要导入的记录（有消费类别的行），再点这个按钮。"));
    return line;
}

void BillImportWindow::categoryChosen(int line, const QString &category)
{
    if (category.isEmpty())
        stopWithNotice(QStringLiteral("消费类别不能是空的，请选择或填写一个类别。"));
    // Leaving the picker on the same category is not recorded as the user's own choice.
    if (category == m_plan.lines.at(line).category)
        return;   // the same category again is no change of the user's
    m_plan.lines[line].chosenCategory = category;
    // chosenCategory holds the choice. Categories are then assigned again with the current rules
    // and the plan is settled, so the totals and ticks follow the new category.
    m_plan.assignCategories(m_rules);
    m_plan.settle();
    showPlan(Fit::Kept);
}

void BillImportWindow::lineTicked(int line, bool ticked)
{
    BillLine &chosen = m_plan.lines[line];
    // A line that would be added is left out by unticking; a line that asks, or a probable
    // duplicate, is added by ticking.
    if (chosen.outcome == BillOutcome::Ask || chosen.outcome == BillOutcome::Paired || chosen.take) {
        chosen.take = ticked;
    } else {
        chosen.leftOut = !ticked;
        // A payment left out takes its refund rows with it: alone they would become negative records.
        for (BillLine &refund : m_plan.lines) {
            if (refund.action == BillAction::Refund && refund.original == line)
                refund.leftOut = !ticked;
        }
    }
    m_plan.settle();
    showPlan(Fit::Kept);
}

void BillImportWindow::rulesChanged()
{
    // The rules are reread from the ledger, and every category is assigned again against them.
    m_rules = BillLedger::rules(m_ledger);
    m_plan.assignCategories(m_rules);
    m_plan.settle();
    showPlan(Fit::Kept);
}

void BillImportWindow::btnApplyPartyClick()
{
    const int line = selectedLine();
    const BillLine &chosen = m_plan.lines.at(line);
    const QString category = chosen.category;
    // The same field the rule button matches on: the counterparty, or the goods when there is none.
    const bool byParty = !chosen.counterparty.isEmpty();
    const QString party = byParty ? chosen.counterparty : chosen.item;
    int changed = 0;
    for (BillLine &other : m_plan.lines) {
        // Lines whose action is Skip, and lines already in the category, are left alone and not
        // counted; the selected line is among the latter.
        if ((byParty ? other.counterparty : other.item) != party || other.action == BillAction::Skip || other.category == category)
            continue;
        other.chosenCategory = category;
        ++changed;
    }
    m_plan.assignCategories(m_rules);
    m_plan.settle();
    showPlan(Fit::Kept);
    // The message names the field value, the count of changed lines and the category.
    ui->lblBusy->setText(changed == 0 ? QStringLiteral("“%1”的行都已是%2，没有改动。").arg(party, category)
                                      : QStringLiteral("已把“%1”的另外 %2 行改为%3。").arg(party, QLocale().toString(changed), category));
}

void BillImportWindow::btnMakeRuleClick()
{
    const BillLine &chosen = m_plan.lines.at(selectedLine());
    const bool byParty = !chosen.counterparty.isEmpty();
    // The rule matches the counterparty when the line has one, otherwise the goods. rulesChanged
    // then reloads the rules, so the preview follows the new rule at once.
    const BillRule rule{0, byParty ? RuleField::Counterparty : RuleField::Item, byParty ? chosen.counterparty : chosen.item,
                        chosen.category};
    BillLedger::addRule(m_ledger, rule);
    rulesChanged();
    ui->lblBusy->setText(QStringLiteral("已记成规则：%1。可以在“分类规则”中修改或删除。").arg(rule.text()));
}

void BillImportWindow::btnRulesClick()
{
    // The rules window is made once, parented to this window, and reused; its rulesChanged signal
    // updates this preview.
    if (!m_rulesWindow) {
        m_rulesWindow = new BillRulesWindow(m_ledger, this);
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
    // The flag is cleared before the recheck. The rechecked plan is shown and the action stops, so
    // an import never goes ahead on a plan the user has not seen since the ledger changed.
    if (m_stale) {
        m_stale = false;
        BillPreview::recheck(m_ledger, m_plan);
        showPlan(Fit::Kept);
        stopWithNotice(QStringLiteral("预览之后账本有了改动，预览已按现在的账本重新核对（已有的付款、可能重复的行和类别）。"
                                      "请看过后再点“导入”。"));
    }
    if (m_plan.records().isEmpty())
        stopWithNotice(QStringLiteral("没有可以导入的记录。"));
    const BillImport added = [this] {
        // The wait cursor lasts only as long as the import call, ending when the lambda returns.
        const WaitCursor busy;
        return BillLedger::importPlan(m_ledger, m_plan);
    }();
    m_lastImport = added;
    // The serial orders this import among this run's imports, which lastImportSerial reports.
    m_importSerial = nextImportSerial();
    m_plan = BillPlan();   // imported once: a second click must not add the rows again
    showPlan(Fit::Columns);
    hide();
    // Another program may have imported the same bill since the preview: its rows were not added twice.
    const QString meanwhile = added.alreadyImported > 0
        ? QStringLiteral("另有 %1 笔在预览之后已由另一个程序导入，没有重复添加。").arg(QLocale().toString(added.alreadyImported))
        : QString();
    // If nothing was added, no undo is kept and the notice says the ledger is unchanged, after the
    // sentence about rows imported meanwhile.
    if (added.count() == 0) {
        m_lastImport.reset();
        stopWithNotice(meanwhile + QStringLiteral("账本没有改动。"));
    }
    // The record lists are pointed at the added range, from first to last.
    RecordLists::imported(m_ledger, added.first, added.last);
    showNotice(QStringLiteral("已导入 %1 条记录，账本的消费合计净增加 %2；列表中显示的就是它们。"
                              "要撤销，请选“数据”菜单中的“撤销上次导入”。")
                   .arg(QLocale().toString(added.count()), money(added.units))
               + meanwhile);
}

void BillImportWindow::undoLastImport()
{
    if (!m_lastImport)
        stopWithNotice(QStringLiteral("这次运行程序以来还没有导入过账单，没有可撤销的导入。"));
    // takeBackImport gets three steps: one previewing the undo, one undoing the import, and one
    // forgetting m_lastImport.
    takeBackImport(m_ledger,
                   {[&] { return BillLedger::previewUndo(m_ledger, *m_lastImport); },
                    [&] { return BillLedger::undoImport(m_ledger, *m_lastImport); },
                    [this] { m_lastImport.reset(); }},
                   QStringLiteral("账单"), parentWidget());
}
