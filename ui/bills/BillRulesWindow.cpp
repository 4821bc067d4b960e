/*
 * Lets the user manage the ledger's own bill rules (field, pattern, category) beside a read-only
 * table of built-in merchant rules, with one set of edit fields shared by both tables. refresh
 * rebuilds both tables from BillLedger and keeps m_ids in row order, so selectedId can turn the
 * current row of the rules table into a rule id, or 0 when nothing is selected. Selecting a row in
 * either table copies its text into the fields. Add, save and delete write through BillLedger,
 * then refresh and emit rulesChanged.
 */
#include "ui/bills/BillRulesWindow.h"
#include "ui_BillRulesWindow.h"

#include "store/bills/BillLedger.h"
#include "ui/common/Boxes.h"

#include <QApplication>
#include <algorithm>

BillRulesWindow::BillRulesWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BillRulesWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    ui->cbbCategory->addItems(ledgerCategoryList());
    connectAction(ui->btnAdd, &QPushButton::clicked, this, &BillRulesWindow::btnAddClick);
    connectAction(ui->btnSave, &QPushButton::clicked, this, &BillRulesWindow::btnSaveClick);
    connectAction(ui->btnDelete, &QPushButton::clicked, this, &BillRulesWindow::btnDeleteClick);
    connectAction(ui->tblRules, &QTableWidget::itemSelectionChanged, this, &BillRulesWindow::ruleSelected);
    connectAction(ui->tblBuiltIn, &QTableWidget::itemSelectionChanged, this, &BillRulesWindow::builtInSelected);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
}

BillRulesWindow::~BillRulesWindow()
{
    delete ui;
}

void BillRulesWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Run through runAction so that a failing ledger read is reported in a box instead of escaping
    // the show event.
    runAction([this] { refresh(); });
}

void BillRulesWindow::refresh()
{
    const QList<BillRule> rules = BillLedger::rules(m_ledger);
    // Rebuilt in the same order as the rows, so m_ids.at(row) is the id of the rule shown in that
    // row.
    m_ids.clear();
    ui->tblRules->setRowCount(int(rules.size()));
    for (int row = 0; row < rules.size(); ++row) {
        const BillRule &rule = rules.at(row);
        m_ids.append(rule.id);
        ui->tblRules->setItem(row, 0, new QTableWidgetItem(rule.field));
        ui->tblRules->setItem(row, 1, new QTableWidgetItem(rule.pattern));
        ui->tblRules->setItem(row, 2, new QTableWidgetItem(rule.category));
    }
    ui->tblRules->resizeColumnsToContents();

    const QList<BillRule> builtIn = builtInMerchantRules();
    ui->tblBuiltIn->setRowCount(int(builtIn.size()));
    for (int row = 0; row < builtIn.size(); ++row) {
        const BillRule &entry = builtIn.at(row);
        // Only field and pattern are compared, so a user rule with the same text but a different
        // category still marks the built-in entry.
        const bool replaced = std::any_of(rules.begin(), rules.end(), [&entry](const BillRule &rule) {
            return rule.field == entry.field && rule.pattern == entry.pattern;
        });
        ui->tblBuiltIn->setItem(row, 0, new QTableWidgetItem(entry.field));
        ui->tblBuiltIn->setItem(row, 1, new QTableWidgetItem(entry.pattern));
        ui->tblBuiltIn->setItem(row, 2, new QTableWidgetItem(entry.category));
        ui->tblBuiltIn->setItem(row, 3, new QTableWidgetItem(replaced ? QStringLiteral("已由你的规则取代") : QString()));
    }
    ui->tblBuiltIn->resizeColumnsToContents();
    // Sets the save and delete buttons for the rebuilt table, disabling them when no rule row is
    // selected.
    ruleSelected();
}

qint64 BillRulesWindow::selectedId() const
{
    const int row = ui->tblRules->currentRow();
    // A current row alone is not enough: after clearSelection the row can remain current with
    // nothing selected, and that also yields 0.
    return row >= 0 && row < m_ids.size() && ui->tblRules->selectionModel()->hasSelection() ? m_ids.at(row) : 0;
}

void BillRulesWindow::ruleSelected()
{
    const bool chosen = selectedId() != 0;
    ui->btnSave->setEnabled(chosen);
    ui->btnDelete->setEnabled(chosen);
    if (!chosen)
        return;
    // Only one table's row drives the fields at a time; the built-in handler returns early when
    // this leaves it with no selection.
    ui->tblBuiltIn->clearSelection();
    const int row = ui->tblRules->currentRow();
    ui->cbbField->setCurrentText(ui->tblRules->item(row, 0)->text());
    ui->edtPattern->setText(ui->tblRules->item(row, 1)->text());
    ui->cbbCategory->setCurrentText(ui->tblRules->item(row, 2)->text());
}

void BillRulesWindow::builtInSelected()
{
    const int row = ui->tblBuiltIn->currentRow();
    if (row < 0 || !ui->tblBuiltIn->selectionModel()->hasSelection())
        return;
    // The entry's text goes into the fields, so 添加 with another category replaces it.
    ui->tblRules->clearSelection();
    ui->cbbField->setCurrentText(ui->tblBuiltIn->item(row, 0)->text());
    ui->edtPattern->setText(ui->tblBuiltIn->item(row, 1)->text());
    ui->cbbCategory->setCurrentText(ui->tblBuiltIn->item(row, 2)->text());
}

void BillRulesWindow::btnAddClick()
{
    // Id 0 marks a new rule; the fields are taken as they stand, even when they were copied from a
    // built-in entry.
    BillLedger::addRule(m_ledger, {0, ui->cbbField->currentText(), ui->edtPattern->text(), ui->cbbCategory->currentText()});
    refresh();
    ui->tblRules->selectRow(ui->tblRules->rowCount() - 1);
    emit rulesChanged();
}

void BillRulesWindow::btnSaveClick()
{
    const qint64 id = selectedId();
    // stopWithNotice shows the notice and throws, so no update is sent with id 0.
    if (id == 0)
        stopWithNotice(QStringLiteral("请先在列表中选中要修改的规则。"));
    // Taken before refresh rebuilds the table, so the same row can be selected again afterwards.
    const int row = ui->tblRules->currentRow();
    BillLedger::updateRule(m_ledger, {id, ui->cbbField->currentText(), ui->edtPattern->text(), ui->cbbCategory->currentText()});
    refresh();
    ui->tblRules->selectRow(row);
    emit rulesChanged();
}

void BillRulesWindow::btnDeleteClick()
{
    const qint64 id = selectedId();
    if (id == 0)
        stopWithNotice(QStringLiteral("请先在列表中选中要删除的规则。"));
    const int row = ui->tblRules->currentRow();
    // The message is built from the selected row's cells; declining returns before anything is
    // deleted.
    if (!confirm(QStringLiteral("确定要删除这条规则吗？\n%1含“%2” → %3")
                     .arg(ui->tblRules->item(row, 0)->text(), ui->tblRules->item(row, 1)->text(), ui->tblRules->item(row, 2)->text()),
                 QApplication::applicationName(), this))
        return;
    BillLedger::deleteRule(m_ledger, id);
    refresh();
    emit rulesChanged();
}
