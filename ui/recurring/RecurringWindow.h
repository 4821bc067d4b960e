#pragma once

#include "store/document/LedgerDocument.h"
#include "store/recurring/RecurringStore.h"

#include <QDialog>

namespace Ui { class RecurringWindow; }

// Rent, utilities and subscriptions entered once: the templates with their
// schedules, the occurrences due up to today and those of the next 30 days,
// recorded with one key or skipped, each at most once.
class RecurringWindow : public QDialog
{
    Q_OBJECT

public:
    explicit RecurringWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~RecurringWindow() override;

    Ui::RecurringWindow *ui;

    // Handlers.
    void refresh();
    void addTemplate();
    void saveTemplate();
    void removeTemplate();
    void recordSelected();
    void skipSelected();

    const QList<Occurrence> &shownOccurrences() const { return m_occurrences; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    RecurringTemplate typedTemplate() const;
    void fillForm(int row);
    void kindChosen();

    LedgerDocument &m_ledger;
    RecurringStore m_store;
    QList<RecurringTemplate> m_templates;
    QList<Occurrence> m_occurrences;
};

// The due ones of the templates that record themselves, recorded at start-up;
// says what it recorded (nothing when none were due).
void recordAutomaticRecurring(LedgerDocument &ledger);

extern RecurringWindow *recurringWindow;
