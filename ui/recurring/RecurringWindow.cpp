/*
 * A dialog for recurring expenses: a table of templates with an edit form beside it, and a table
 * of their occurrences that can be recorded, skipped or restored. refresh reads one view for today
 * from m_store into m_templates and m_occurrences and rebuilds both tables from them. fillForm
 * copies the current template row into the form, and typedTemplate reads it back for saving. Each
 * handler writes through m_store and then calls refresh. Changes from the recurring notifier or
 * the ledger come in through refreshSoon, which queues at most one refresh while the window is
 * visible. Selected rows are mapped back to occurrences by index, so each table must match its
 * list row for row.
 */
#include "ui/recurring/RecurringWindow.h"
#include "ui_RecurringWindow.h"
#include "ui/common/AwayLine.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/api/StoreError.h"
#include "store/recurring/RecurringAgenda.h"
#include "ui/common/Boxes.h"
#include "ui/recurring/AutomaticRecording.h"

#include <QApplication>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSet>


namespace {

// Vertical centring is added to whatever horizontal alignment is asked for.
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

// The kinds the form offers, in the order of its box.
enum KindChoice { MonthlyChoice, WeeklyChoice, FortnightlyChoice, YearlyChoice };

// A weekly schedule repeating every 2 weeks shows as fortnightly; any other weekly interval shows
// as plain weekly. The return after the switch covers a kind value outside the three cases.
int choiceOf(const Schedule &schedule)
{
    switch (schedule.kind) {
    case Schedule::Kind::Monthly:
        return MonthlyChoice;
    case Schedule::Kind::Weekly:
        return schedule.every == 2 ? FortnightlyChoice : WeeklyChoice;
    case Schedule::Kind::Yearly:
        return YearlyChoice;
    }
    return MonthlyChoice;
}

} // namespace

RecurringWindow::RecurringWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::RecurringWindow), m_ledger(ledger), m_store(ledger)
{
    ui->setupUi(this);
    // A family ledger's server away: what the window shows may be old.
    ui->windowLayout->insertWidget(0, new AwayLine(m_ledger, this));
    // Both tables size their columns to the contents and give the last column the spare width.
    for (QTableWidget *table : {ui->templateTable, ui->occurrenceTable}) {
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setStretchLastSection(true);
    }
    // Runs before the connections are made and calls kindChosen itself, so the fields shown match
    // the default monthly choice from the start.
    clearForm();
    connect(ui->lastCheck, &QCheckBox::toggled, ui->lastEdit, &QWidget::setEnabled);
    connect(ui->kindBox, &QComboBox::currentIndexChanged, this, [this] { kindChosen(); });
    // The first argument is the new current row; a cleared table gives -1, which fillForm ignores.
    connect(ui->templateTable, &QTableWidget::currentCellChanged, this, [this](int row) { fillForm(row); });
    // The handlers report refusals by throwing StoreError from inside these connections.
    connectAction(ui->addButton, &QPushButton::clicked, this, &RecurringWindow::newTemplate);
    connectAction(ui->saveButton, &QPushButton::clicked, this, &RecurringWindow::saveTemplate);
    connectAction(ui->removeButton, &QPushButton::clicked, this, &RecurringWindow::removeTemplate);
    connectAction(ui->recordButton, &QPushButton::clicked, this, &RecurringWindow::recordSelected);
    connectAction(ui->skipButton, &QPushButton::clicked, this, &RecurringWindow::skipSelected);
    connectAction(ui->unskipButton, &QPushButton::clicked, this, &RecurringWindow::unskipSelected);
    connectAction(ui->showSkippedCheck, &QCheckBox::toggled, this, &RecurringWindow::refresh);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Another window (or the quick entry's line) may record or skip: what is listed follows.
    connect(&RecurringStore::notifier(), &RecurringNotifier::changed, this, &RecurringWindow::refreshSoon);
    // Another member's templates and occurrences reach a server ledger's notices as "every day".
    connect(&m_ledger, &LedgerDocument::changed, this, [this](const LedgerChange &change) {
        // Besides a replaced ledger, only another member's whole-ledger notices on a server ledger
        // refresh the lists; other ledger changes leave them as they are.
        if (change.replaced() || (change.foreign && change.allDays && m_ledger.onServer()))
            refreshSoon();
    });
}

RecurringWindow::~RecurringWindow()
{
    delete ui;
}

void RecurringWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refreshWhenShown(this, m_ledger, [this] { refresh(); });
}

void RecurringWindow::kindChosen()
{
    // The interval spin applies only to monthly, and the month spin only to yearly. Fortnightly,
    // for example, disables both and shows the weekday box instead of the day spin.
    const int choice = ui->kindBox->currentIndex();
    const bool weekly = choice == WeeklyChoice || choice == FortnightlyChoice;
    ui->everySpin->setEnabled(choice == MonthlyChoice);
    ui->monthSpin->setEnabled(choice == YearlyChoice);
    // A weekly item falls on a weekday, chosen by its name.
    ui->daySpin->setVisible(!weekly);
    ui->weekdayBox->setVisible(weekly);
    ui->dayLabel->setText(weekly ? QStringLiteral("星期(&Y)：") : QStringLiteral("日子(&Y)："));
    ui->dayLabel->setBuddy(weekly ? static_cast<QWidget *>(ui->weekdayBox) : ui->daySpin);
}

void RecurringWindow::clearForm()
{
    // Defaults follow today: the day of the month, the weekday and the month. The end date is set
    // a year ahead but left unchecked, so a new template has no end unless it is ticked.
    const QDate today = Clock::today();
    ui->itemEdit->clear();
    ui->quantityEdit->setText(QStringLiteral("1"));
    ui->amountEdit->clear();
    ui->categoryBox->setEditText(QString());
    ui->noteEdit->clear();
    ui->kindBox->setCurrentIndex(MonthlyChoice);
    ui->everySpin->setValue(1);
    ui->daySpin->setValue(today.day());
    // QDate numbers Monday as 1 through Sunday as 7, and the weekday box counts from index 0.
    ui->weekdayBox->setCurrentIndex(today.dayOfWeek() - 1);
    ui->monthSpin->setValue(today.month());
    ui->firstEdit->setDate(today);
    ui->lastCheck->setChecked(false);
    ui->lastEdit->setDate(today.addYears(1));
    ui->automaticCheck->setChecked(false);
    kindChosen();
}

// While the window is hidden nothing is queued; the next showing refreshes anyway.
void RecurringWindow::refreshSoon()
{
    // A handler's own write refreshes itself right after: the one asked for meanwhile is that one.
    if (!isVisible() || m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The queued call runs after the current handler returns. If that handler's own refresh ran
    // meanwhile, it cleared m_refreshQueued, so this call does nothing.
    QMetaObject::invokeMethod(this, [this] {
        if (m_refreshQueued)
            runAction([this] { refresh(); });
    }, Qt::QueuedConnection);
}

void RecurringWindow::refresh()
{
    // Clearing this here is what turns an already queued refreshSoon call into a no-op.
    m_refreshQueued = false;
    // A server ledger's reads let events in meanwhile: a refresh they ask for comes after this one.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    // The guard clears the flag on every exit, including a StoreError thrown by the read, and
    // queues the follow-up refresh if one was asked for meanwhile.
    const auto done = qScopeGuard([this] {
        m_refreshing = false;
        if (std::exchange(m_refreshAgain, false))
            refreshSoon();
    });
    // The selection is kept by row index, not by id, so after a template is removed or reordered
    // the same row may hold a different template.
    const int chosen = ui->templateTable->currentRow();
    // The checkbox decides whether skipped occurrences come back in the view at all.
    const RecurringStore::View view = m_store.view(Clock::today(), ui->showSkippedCheck->isChecked());
    m_templates = view.templates;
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
    // Resetting the current row fires currentCellChanged, which refills the form from the rebuilt
    // list.
    if (chosen >= 0 && chosen < templates->rowCount())
        templates->setCurrentCell(chosen, 0);

    // The ledger's categories to choose from, once the month totals know them.
    if (ui->categoryBox->count() == 0 && m_ledger.monthTotals().isReady()) {
        // Adding the first item to an empty editable combo box makes it current and replaces the
        // edit text, so the typed text is saved and put back afterwards.
        const QString typed = ui->categoryBox->currentText();
        for (const QVariant &category : m_ledger.monthTotals().categories()) {
            // Null and empty categories are not offered.
            if (!category.isNull() && !category.toString().isEmpty())
                ui->categoryBox->addItem(category.toString());
        }
        ui->categoryBox->setEditText(typed);
    }

    // Pending and skipped occurrences are merged into one list in day order; selectedOccurrences
    // indexes this list.
    m_occurrences = RecurringAgenda::inDayOrder(view.occurrences + view.skipped);
    QTableWidget *list = ui->occurrenceTable;
    // The selection is cleared before the rows are rebuilt, because an old selected index would
    // now point at a different occurrence.
    list->clearSelection();
    list->setRowCount(int(m_occurrences.size()));
    int due = 0;
    int skipped = 0;
    for (int row = 0; row < m_occurrences.size(); ++row) {
        const Occurrence &each = m_occurrences.at(row);
        // The due count leaves out skipped occurrences, even ones whose day has come.
        due += each.due && !each.skipped ? 1 : 0;
        skipped += each.skipped ? 1 : 0;
        list->setItem(row, 0, cell(ledgerDateText(each.day)));
        auto *state = cell(each.skipped ? QStringLiteral("已跳过")
                           : each.due   ? QStringLiteral("到期")
                                        : QStringLiteral("即将"));
        if (each.skipped)
            state->setForeground(QColor(QStringLiteral("#757575")));
        else if (each.due)
            state->setForeground(QColor(QStringLiteral("#c62828")));
        list->setItem(row, 1, state);
        list->setItem(row, 2, cell(each.recurring.item));
        list->setItem(row, 3, cell(units(each.recurring.units), Qt::AlignRight));
        list->setItem(row, 4, cell(each.recurring.category));
        list->setItem(row, 5, cell(each.recurring.note));
    }
    // Recording is possible for any listed row, skipped or not. Skipping needs at least one
    // unskipped row, and restoring needs at least one skipped row.
    ui->recordButton->setEnabled(!m_occurrences.isEmpty());
    ui->skipButton->setEnabled(m_occurrences.size() > skipped);
    ui->unskipButton->setEnabled(skipped > 0);
    if (m_templates.isEmpty())
        ui->statusLabel->setText(QStringLiteral("还没有定期消费：在右边填好项目、金额和周期，按“保存”。"));
    else if (due > 0)
        ui->statusLabel->setText(
            QStringLiteral("%1 笔到期：选中后按“记入”（即将到期的也可以提前记入），不需要的按“跳过”。").arg(due));
    else
        ui->statusLabel->setText(QStringLiteral("没有到期的定期消费。"));
}

// Throws a StoreError carrying the user's message when the item is empty, the amount is not a
// number, or the schedule fails its check. The id is left at its default; saveTemplate sets it.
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
    const int choice = ui->kindBox->currentIndex();
    // Weekly and fortnightly both become the Weekly kind and differ only in the interval:
    // fortnightly stores every = 2, weekly stores 1, and only monthly reads the interval spin.
    typed.schedule.kind = choice == MonthlyChoice ? Schedule::Kind::Monthly
        : choice == YearlyChoice                  ? Schedule::Kind::Yearly
                                                  : Schedule::Kind::Weekly;
    typed.schedule.every = choice == MonthlyChoice ? ui->everySpin->value() : choice == FortnightlyChoice ? 2 : 1;
    const bool weekly = typed.schedule.kind == Schedule::Kind::Weekly;
    // Weekday index 0–6 is stored as 1–7, the same numbering clearForm and fillForm convert from.
    typed.schedule.day = weekly ? ui->weekdayBox->currentIndex() + 1 : ui->daySpin->value();
    // Only yearly reads the month spin; every other kind stores month 1.
    typed.schedule.month = choice == YearlyChoice ? ui->monthSpin->value() : 1;
    typed.schedule.first = ui->firstEdit->date();
    // An invalid date means the schedule has no end.
    typed.schedule.last = ui->lastCheck->isChecked() ? ui->lastEdit->date() : QDate();
    typed.automatic = ui->automaticCheck->isChecked();
    if (!typed.schedule.isValid())
        throw StoreError(QStringLiteral("结束日期不能早于开始日期，请改正后再试。"));
    return typed;
}

// Row -1, from newTemplate or an empty table, leaves the form untouched.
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
    // Changing the kind box fires kindChosen, so the visible day field switches before the values
    // below are put in.
    ui->kindBox->setCurrentIndex(choiceOf(chosen.schedule));
    const bool weekly = chosen.schedule.kind == Schedule::Kind::Weekly;
    // For weekly templates the interval spin is reset to 1, since the kind box already carries
    // fortnightly.
    ui->everySpin->setValue(weekly ? 1 : chosen.schedule.every);
    if (weekly)
        ui->weekdayBox->setCurrentIndex(chosen.schedule.day - 1);
    else
        ui->daySpin->setValue(chosen.schedule.day);
    ui->monthSpin->setValue(chosen.schedule.month);
    ui->firstEdit->setDate(chosen.schedule.first);
    ui->lastCheck->setChecked(chosen.schedule.last.isValid());
    // Without an end date the date editor keeps whatever it last showed; only the unchecked box
    // marks that there is no end.
    if (chosen.schedule.last.isValid())
        ui->lastEdit->setDate(chosen.schedule.last);
    ui->automaticCheck->setChecked(chosen.automatic);
}

void RecurringWindow::newTemplate()
{
    // A new template starts from the defaults, never from the one last shown.
    ui->templateTable->setCurrentCell(-1, -1);
    ui->templateTable->clearSelection();
    clearForm();
    ui->itemEdit->setFocus();
    ui->statusLabel->setText(QStringLiteral("填好项目、金额和周期后按“保存”。"));
}

void RecurringWindow::saveTemplate()
{
    // Editing or adding is decided by the current row: a row inside m_templates keeps that
    // template's id, any other row saves as new.
    const int row = ui->templateTable->currentRow();
    const bool editing = row >= 0 && row < m_templates.size();
    // A StoreError thrown here stops the handler before anything is written.
    RecurringTemplate typed = typedTemplate();
    typed.id = editing ? m_templates.at(row).id : 0;
    const QDate sinceBefore = editing ? m_templates.at(row).since : QDate();
    int setAside = 0;
    // The store returns the saved template's id and reports in setAside how many unrecorded
    // occurrences it moved aside.
    const qint64 id = m_store.save(typed, &setAside);
    refresh();
    // After the rebuild the saved template may sit at another row, or be new, so it is found again
    // by id and selected.
    for (int each = 0; each < m_templates.size(); ++each) {
        if (m_templates.at(each).id == id)
            ui->templateTable->setCurrentCell(each, 0);
    }
    QString said = editing ? QStringLiteral("已保存“%1”的修改。").arg(typed.item)
                           : QStringLiteral("已新增“%1”。").arg(typed.item);
    const int shown = ui->templateTable->currentRow();
    // A new template has no earlier date, so any valid one is reported. An edit is reported only
    // when the save moved the template's start date.
    const QDate since = shown >= 0 && shown < m_templates.size() ? m_templates.at(shown).since : QDate();
    if (since.isValid() && since != sinceBefore)
        said += QStringLiteral("新的日子从 %1 起算，已记入和跳过的不会再到期。").arg(ledgerDateText(since));
    if (setAside > 0)
        said += QStringLiteral("修改前未记入的 %1 笔移到了“已跳过”，勾选“显示已跳过的”可以记入。").arg(setAside);
    ui->statusLabel->setText(said);
}

void RecurringWindow::removeTemplate()
{
    const int row = ui->templateTable->currentRow();
    // Thrown rather than silently ignored, so the user sees why nothing happened.
    if (row < 0 || row >= m_templates.size())
        throw StoreError(QStringLiteral("请先在左边选中要删除的定期消费。"));
    if (!confirm(QStringLiteral("删除定期消费“%1”？已经记入的记录保留在账本中。").arg(m_templates.at(row).item),
                 QStringLiteral("Ledgerine:)"), this))
        return;
    // Removed by id, read before refresh rebuilds m_templates.
    m_store.remove(m_templates.at(row).id);
    refresh();
}

QList<Occurrence> RecurringWindow::selectedOccurrences() const
{
    QList<int> rows;
    for (const QModelIndex &index : ui->occurrenceTable->selectionModel()->selectedRows())
        rows.append(index.row());
    // Sorted so the chosen occurrences follow table order, which is day order; rows beyond the
    // list are skipped.
    std::sort(rows.begin(), rows.end());
    QList<Occurrence> chosen;
    for (int row : std::as_const(rows)) {
        if (row < m_occurrences.size())
            chosen.append(m_occurrences.at(row));
    }
    return chosen;
}

void RecurringWindow::recordSelected()
{
    const QList<Occurrence> selected = selectedOccurrences();
    QList<Occurrence> fresh;
    QList<Occurrence> skipped;
    // With nothing selected, every due unskipped occurrence is taken after a question; upcoming
    // ones are recorded only when selected.
    if (selected.isEmpty()) {
        for (const Occurrence &each : std::as_const(m_occurrences)) {
            if (each.due && !each.skipped)
                fresh.append(each);
        }
        if (fresh.isEmpty())
            throw StoreError(QStringLiteral("没有到期的定期消费。要提前记入即将到期的一笔，请先在列表中选中它。"));
        // Nothing chosen may mean many (months of a wrong clock): say how many and how much first.
        if (!confirm(recordAllQuestion(fresh), QApplication::applicationName(), this))
            return;
    } else {
        // Selected skipped occurrences go through recordSkipped, and the others through record.
        for (const Occurrence &each : selected)
            (each.skipped ? skipped : fresh).append(each);
    }
    // Counted before recording: selected occurrences whose day has not come yet.
    const qsizetype early = std::count_if(fresh.cbegin(), fresh.cend(), [](const Occurrence &each) { return !each.due; });
    // Each store call returns only what it actually recorded, so the total can be smaller than the
    // selection, or zero.
    QList<Occurrence> recorded = fresh.isEmpty() ? QList<Occurrence>() : m_store.record(fresh);
    if (!skipped.isEmpty())
        recorded += m_store.recordSkipped(skipped);
    refresh();
    if (recorded.isEmpty())
        ui->statusLabel->setText(QStringLiteral("没有记入：这些已在别处记入、跳过或改了日子。"));
    else if (early > 0)
        ui->statusLabel->setText(QStringLiteral("已记入 %1 笔，提前记入的也记在到期那天。").arg(recorded.size()));
    else
        ui->statusLabel->setText(QStringLiteral("已记入 %1 笔。").arg(recorded.size()));
}

void RecurringWindow::skipSelected()
{
    QList<Occurrence> chosen = selectedOccurrences();
    if (chosen.isEmpty())
        throw StoreError(QStringLiteral("请先在下面的列表中选中要跳过的一项。"));
    // Already skipped ones in the selection are dropped; if none are left, the message points to
    // recording or restoring instead.
    chosen.removeIf([](const Occurrence &each) { return each.skipped; });
    if (chosen.isEmpty())
        throw StoreError(QStringLiteral("选中的已经跳过了。要记入它请按“记入”，要放回到期列表请按“恢复”。"));
    // Each occurrence is skipped on its own, then the lists are rebuilt once.
    for (const Occurrence &each : std::as_const(chosen))
        m_store.skip(each);
    refresh();
    ui->statusLabel->setText(QStringLiteral("已跳过 %1 笔。勾选“显示已跳过的”可以再看到它们，以后记入或恢复。").arg(chosen.size()));
}

void RecurringWindow::unskipSelected()
{
    QList<Occurrence> chosen = selectedOccurrences();
    // Only skipped ones can be restored, and the rest of the selection is ignored; with the
    // skipped ones hidden, nothing qualifies.
    chosen.removeIf([](const Occurrence &each) { return !each.skipped; });
    if (chosen.isEmpty())
        throw StoreError(QStringLiteral("请先勾选“显示已跳过的”，在列表中选中要恢复的已跳过项。"));
    for (const Occurrence &each : std::as_const(chosen))
        m_store.unskip(each);
    refresh();
    ui->statusLabel->setText(QStringLiteral("已恢复 %1 笔，它们又在到期或即将到期的列表中了。").arg(chosen.size()));
}
