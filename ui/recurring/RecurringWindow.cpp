#include "ui/recurring/RecurringWindow.h"
#include "ui_RecurringWindow.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/engine/StoreError.h"
#include "ui/common/Boxes.h"

#include <QHeaderView>
#include <QSet>


RecurringWindow *recurringWindow = nullptr;

namespace {

QTableWidgetItem *cell(const QString &text, Qt::Alignment align = Qt::AlignLeft)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    return item;
}

QString units(qint64 value)
{
    return moneyText(double(value) / AmountScale);
}

QString described(const Occurrence &occurrence)
{
    return QStringLiteral("%1 %2 %3").arg(ledgerDateText(occurrence.day), occurrence.recurring.item,
                                         units(occurrence.recurring.units));
}

} // namespace

RecurringWindow::RecurringWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::RecurringWindow), m_ledger(ledger), m_store(ledger)
{
    ui->setupUi(this);
    for (QTableWidget *table : {ui->templateTable, ui->occurrenceTable}) {
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setStretchLastSection(true);
    }
    ui->firstEdit->setDate(Clock::today());
    ui->lastEdit->setDate(Clock::today().addYears(1));
    ui->daySpin->setValue(Clock::today().day());
    ui->monthSpin->setValue(Clock::today().month());
    kindChosen();
    connect(ui->lastCheck, &QCheckBox::toggled, ui->lastEdit, &QWidget::setEnabled);
    connect(ui->kindBox, &QComboBox::currentIndexChanged, this, [this] { kindChosen(); });
    connect(ui->templateTable, &QTableWidget::currentCellChanged, this, [this](int row) { fillForm(row); });
    connectAction(ui->addButton, &QPushButton::clicked, this, &RecurringWindow::addTemplate);
    connectAction(ui->saveButton, &QPushButton::clicked, this, &RecurringWindow::saveTemplate);
    connectAction(ui->removeButton, &QPushButton::clicked, this, &RecurringWindow::removeTemplate);
    connectAction(ui->recordButton, &QPushButton::clicked, this, &RecurringWindow::recordSelected);
    connectAction(ui->skipButton, &QPushButton::clicked, this, &RecurringWindow::skipSelected);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Another window (or the quick entry's line) may record or skip: what is listed follows.
    connect(&RecurringStore::notifier(), &RecurringNotifier::changed, this, [this] {
        if (isVisible())
            runAction([this] { refresh(); });
    });
    connect(&m_ledger, &LedgerDocument::changed, this, [this](const LedgerChange &change) {
        if (isVisible() && change.replaced())
            runAction([this] { refresh(); });
    });
}

RecurringWindow::~RecurringWindow()
{
    delete ui;
}

void RecurringWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runAction([this] { refresh(); });
}

void RecurringWindow::kindChosen()
{
    const auto kind = Schedule::Kind(ui->kindBox->currentIndex());
    ui->everySpin->setEnabled(kind == Schedule::Kind::Monthly);
    ui->monthSpin->setEnabled(kind == Schedule::Kind::Yearly);
    ui->daySpin->setMaximum(kind == Schedule::Kind::Weekly ? 7 : 31);
}

void RecurringWindow::refresh()
{
    const int chosen = ui->templateTable->currentRow();
    m_templates = m_store.templates();
    QTableWidget *templates = ui->templateTable;
    templates->setRowCount(int(m_templates.size()));
    for (int row = 0; row < m_templates.size(); ++row) {
        const RecurringTemplate &each = m_templates.at(row);
        templates->setItem(row, 0, cell(each.item));
        templates->setItem(row, 1, cell(units(each.units), Qt::AlignRight));
        templates->setItem(row, 2, cell(each.category));
        templates->setItem(row, 3, cell(each.schedule.describe()));
        templates->setItem(row, 4, cell(ledgerDateText(each.schedule.first)));
        templates->setItem(row, 5, cell(each.schedule.last.isValid() ? ledgerDateText(each.schedule.last) : QString()));
        templates->setItem(row, 6, cell(each.automatic ? QStringLiteral("是") : QString()));
    }
    if (chosen >= 0 && chosen < templates->rowCount())
        templates->setCurrentCell(chosen, 0);

    // The ledger's categories to choose from, once the month totals know them.
    if (ui->categoryBox->count() == 0 && m_ledger.monthTotals().isReady()) {
        const QString typed = ui->categoryBox->currentText();
        for (const QVariant &category : m_ledger.monthTotals().categories()) {
            if (!category.isNull() && !category.toString().isEmpty())
                ui->categoryBox->addItem(category.toString());
        }
        ui->categoryBox->setEditText(typed);
    }

    m_occurrences = m_store.occurrences(Clock::today());
    QTableWidget *list = ui->occurrenceTable;
    list->clearSelection();
    list->setRowCount(int(m_occurrences.size()));
    int due = 0;
    for (int row = 0; row < m_occurrences.size(); ++row) {
        const Occurrence &each = m_occurrences.at(row);
        due += each.due ? 1 : 0;
        list->setItem(row, 0, cell(ledgerDateText(each.day)));
        auto *state = cell(each.due ? QStringLiteral("到期") : QStringLiteral("即将"));
        if (each.due)
            state->setForeground(QColor(QStringLiteral("#c62828")));
        list->setItem(row, 1, state);
        list->setItem(row, 2, cell(each.recurring.item));
        list->setItem(row, 3, cell(units(each.recurring.units), Qt::AlignRight));
        list->setItem(row, 4, cell(each.recurring.category));
        list->setItem(row, 5, cell(each.recurring.note));
    }
    ui->recordButton->setEnabled(due > 0);
    ui->skipButton->setEnabled(!m_occurrences.isEmpty());
    if (m_templates.isEmpty())
        ui->statusLabel->setText(QStringLiteral("还没有定期消费：在右边填好项目、金额和周期，按“新增”。"));
    else if (due > 0)
        ui->statusLabel->setText(QStringLiteral("%1 笔到期：选中后按“记入”，不选则全部记入；不需要的按“跳过”。").arg(due));
    else
        ui->statusLabel->setText(QStringLiteral("没有到期的定期消费。"));
}

RecurringTemplate RecurringWindow::typedTemplate() const
{
    RecurringTemplate typed;
    typed.item = ui->itemEdit->text().trimmed();
    if (typed.item.isEmpty())
        throw StoreError(QStringLiteral("请填写项目，例如“房租”。"));
    typed.quantity = ui->quantityEdit->text().trimmed();
    const std::optional<double> amount = parseAmount(ui->amountEdit->text().trimmed());
    if (!amount)
        throw StoreError(QStringLiteral("金额必须是数字（例如 2500 或 99.9），请改正后再试。"));
    typed.units = amountUnits(*amount);
    typed.category = ui->categoryBox->currentText().trimmed();
    typed.note = ui->noteEdit->text().trimmed();
    typed.schedule.kind = Schedule::Kind(ui->kindBox->currentIndex());
    typed.schedule.every = ui->everySpin->value();
    typed.schedule.day = ui->daySpin->value();
    typed.schedule.month = ui->monthSpin->value();
    typed.schedule.first = ui->firstEdit->date();
    typed.schedule.last = ui->lastCheck->isChecked() ? ui->lastEdit->date() : QDate();
    typed.automatic = ui->automaticCheck->isChecked();
    if (!typed.schedule.isValid())
        throw StoreError(QStringLiteral("结束日期不能早于开始日期，请改正后再试。"));
    return typed;
}

void RecurringWindow::fillForm(int row)
{
    if (row < 0 || row >= m_templates.size())
        return;
    const RecurringTemplate &chosen = m_templates.at(row);
    ui->itemEdit->setText(chosen.item);
    ui->quantityEdit->setText(chosen.quantity);
    ui->amountEdit->setText(numberText(double(chosen.units) / AmountScale));
    ui->categoryBox->setEditText(chosen.category);
    ui->noteEdit->setText(chosen.note);
    ui->kindBox->setCurrentIndex(int(chosen.schedule.kind));
    ui->everySpin->setValue(chosen.schedule.every);
    ui->daySpin->setValue(chosen.schedule.day);
    ui->monthSpin->setValue(chosen.schedule.month);
    ui->firstEdit->setDate(chosen.schedule.first);
    ui->lastCheck->setChecked(chosen.schedule.last.isValid());
    if (chosen.schedule.last.isValid())
        ui->lastEdit->setDate(chosen.schedule.last);
    ui->automaticCheck->setChecked(chosen.automatic);
}

void RecurringWindow::addTemplate()
{
    const RecurringTemplate typed = typedTemplate();
    m_store.save(typed);
    refresh();
    ui->templateTable->setCurrentCell(ui->templateTable->rowCount() - 1, 0);
}

void RecurringWindow::saveTemplate()
{
    const int row = ui->templateTable->currentRow();
    if (row < 0 || row >= m_templates.size())
        throw StoreError(QStringLiteral("请先在左边选中要修改的定期消费。"));
    RecurringTemplate typed = typedTemplate();
    typed.id = m_templates.at(row).id;
    m_store.save(typed);
    refresh();
}

void RecurringWindow::removeTemplate()
{
    const int row = ui->templateTable->currentRow();
    if (row < 0 || row >= m_templates.size())
        throw StoreError(QStringLiteral("请先在左边选中要删除的定期消费。"));
    if (!confirm(QStringLiteral("删除定期消费“%1”？已经记入的记录保留在账本中。").arg(m_templates.at(row).item),
                 QStringLiteral("Ledgerine:)"), this))
        return;
    m_store.remove(m_templates.at(row).id);
    refresh();
}

void RecurringWindow::recordSelected()
{
    QSet<int> rows;
    for (const QModelIndex &index : ui->occurrenceTable->selectionModel()->selectedRows())
        rows.insert(index.row());
    QList<Occurrence> chosen;
    for (int row = 0; row < m_occurrences.size(); ++row) {
        const Occurrence &each = m_occurrences.at(row);
        if (each.due && (rows.isEmpty() || rows.contains(row)))
            chosen.append(each);
    }
    if (chosen.isEmpty())
        throw StoreError(QStringLiteral("选中的项目还没有到期：只有到期的定期消费可以记入。"));
    const QList<Occurrence> recorded = m_store.record(chosen);
    refresh();
    ui->statusLabel->setText(recorded.isEmpty() ? QStringLiteral("没有记入：这些已在别处记入或跳过。")
                                                : QStringLiteral("已记入 %1 笔。").arg(recorded.size()));
}

void RecurringWindow::skipSelected()
{
    const QModelIndexList rows = ui->occurrenceTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        throw StoreError(QStringLiteral("请先在下面的列表中选中要跳过的一项。"));
    QList<Occurrence> chosen;
    for (const QModelIndex &index : rows)
        chosen.append(m_occurrences.at(index.row()));
    for (const Occurrence &each : std::as_const(chosen))
        m_store.skip(each);
    refresh();
}

void recordAutomaticRecurring(LedgerDocument &ledger)
{
    RecurringStore store(ledger);
    const QList<Occurrence> recorded = store.recordAutomatic(Clock::today());
    if (recorded.isEmpty())
        return;
    QStringList lines;
    for (const Occurrence &each : recorded)
        lines.append(described(each));
    showNotice(QStringLiteral("已自动记入 %1 笔定期消费：\n%2\n可在“每天记帐 → 定期消费”中修改或关闭自动记入。")
                   .arg(recorded.size())
                   .arg(lines.join(QLatin1Char('\n'))));
}
