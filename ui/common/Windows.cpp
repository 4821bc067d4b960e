/*
 * Makes each window outside the designed ones on first request and keeps it in m_made, indexed by
 * Kind. Each accessor hands window() a lambda that builds its type with the ledger and the owner.
 * A QPointer slot clears itself when its widget is destroyed, so a later request makes a fresh
 * window. makeEvery and closeAll walk the same slots.
 */
#include "ui/common/Windows.h"

#include "ui/backup/BackupWindow.h"
#include "ui/bills/BillImportWindow.h"
#include "ui/budget/BudgetWindow.h"
#include "ui/csv/ImportWindow.h"
#include "ui/find/FindWindow.h"
#include "ui/quickentry/QuickEntryWindow.h"
#include "ui/phone/PhoneWindow.h"
#include "ui/recurring/RecurringWindow.h"
#include "ui/report/ReportWindow.h"

namespace {

// A window of its own, resizable, not a dialog.
template <typename Window>
Window *ownWindow(Window *window)
{
    // setWindowFlags replaces the flags the constructor set, so the widget becomes a top-level
    // window rather than a dialog; it is called before the window is shown.
    window->setWindowFlags(Qt::Window);
    return window;
}

} // namespace

Windows::Windows(LedgerDocument &ledger, QWidget *owner) : m_ledger(ledger), m_owner(owner)
{
}

template <typename Window, typename Make>
Window &Windows::window(Kind kind, Make make)
{
    // A reference into m_made, so assigning the new window here stores it in the slot.
    QPointer<QWidget> &made = m_made[std::size_t(kind)];
    // The slot is null both before the first request and after its widget has been destroyed;
    // either way a new window is made.
    if (!made)
        made = make();
    // The static_cast holds only because each Kind slot is filled by exactly one accessor with
    // exactly one Window type.
    return *static_cast<Window *>(made.data());
}

FindWindow &Windows::find()
{
    return window<FindWindow>(Kind::Find, [this] { return new FindWindow(m_ledger, m_owner); });
}

ImportWindow &Windows::csvImport()
{
    return window<ImportWindow>(Kind::CsvImport, [this] { return new ImportWindow(m_ledger, m_owner); });
}

QuickEntryWindow &Windows::quickEntry()
{
    // QuickEntry, Backup, Budget, Recurring and Phone go through ownWindow; Find, CsvImport,
    // Report and BillImport keep the flags their constructors set.
    return window<QuickEntryWindow>(Kind::QuickEntry,
                                    [this] { return ownWindow(new QuickEntryWindow(m_ledger, m_owner)); });
}

ReportWindow &Windows::report()
{
    return window<ReportWindow>(Kind::Report, [this] { return new ReportWindow(m_ledger, m_owner); });
}

BackupWindow &Windows::backup()
{
    return window<BackupWindow>(Kind::Backup, [this] { return ownWindow(new BackupWindow(m_ledger, m_owner)); });
}

BudgetWindow &Windows::budget()
{
    return window<BudgetWindow>(Kind::Budget, [this] { return ownWindow(new BudgetWindow(m_ledger, m_owner)); });
}

RecurringWindow &Windows::recurring()
{
    return window<RecurringWindow>(Kind::Recurring,
                                   [this] { return ownWindow(new RecurringWindow(m_ledger, m_owner)); });
}

BillImportWindow &Windows::billImport()
{
    return window<BillImportWindow>(Kind::BillImport, [this] { return new BillImportWindow(m_ledger, m_owner); });
}

PhoneWindow &Windows::phone()
{
    return window<PhoneWindow>(Kind::Phone, [this] { return ownWindow(new PhoneWindow(m_ledger, m_owner)); });
}

bool Windows::made(Kind kind) const
{
    // Only looks at the slot and never makes a window, unlike the accessors.
    return !m_made[std::size_t(kind)].isNull();
}

void Windows::makeEvery()
{
    // Each accessor makes its window only if its slot is empty, so windows that already exist are
    // kept as they are.
    find();
    csvImport();
    quickEntry();
    report();
    backup();
    budget();
    recurring();
    billImport();
    phone();
}

void Windows::closeAll()
{
    // Empty slots are skipped. Closing does not clear a slot; a slot empties only if its widget is
    // destroyed.
    for (const QPointer<QWidget> &window : m_made) {
        if (window)
            window->close();
    }
}
