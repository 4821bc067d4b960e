#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class LedgerDocument;
class BackupWindow;
class BillImportWindow;
class BudgetWindow;
class FindWindow;
class ImportWindow;
class QuickEntryWindow;
class PhoneWindow;
class RecurringWindow;
class ReportWindow;

// The windows beyond the designed ones, each made the first time it is asked
// for (start-up makes none of them), with the open ledger handed in and the
// main window as its owner, so each closes and ends with it. The main window
// reaches them through this; no other window reaches another.
class Windows
{
public:
    enum class Kind { Find, CsvImport, QuickEntry, Report, Backup, Budget, Recurring, BillImport, Phone, Count };

    Windows(LedgerDocument &ledger, QWidget *owner);
    Windows(const Windows &) = delete;
    Windows &operator=(const Windows &) = delete;

    FindWindow &find();
    ImportWindow &csvImport();
    QuickEntryWindow &quickEntry();
    ReportWindow &report();
    BackupWindow &backup();
    BudgetWindow &budget();
    RecurringWindow &recurring();
    BillImportWindow &billImport();
    PhoneWindow &phone();

    // Whether the window has been made (and not ended with its owner): code that must not make one asks first.
    bool made(Kind kind) const;
    // Makes every window not yet made (a check that holds them all to one rule).
    void makeEvery();
    // Closes those made.
    void closeAll();

private:
    template <typename Window, typename Make>
    Window &window(Kind kind, Make make);

    LedgerDocument &m_ledger;
    QPointer<QWidget> m_owner;
    std::array<QPointer<QWidget>, std::size_t(Kind::Count)> m_made;
};
