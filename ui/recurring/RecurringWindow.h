#pragma once

#include "store/document/LedgerDocument.h"
#include "store/recurring/RecurringStore.h"

#include <QDialog>

namespace Ui { class RecurringWindow; }

// Rent, utilities and subscriptions entered once: the templates with their
// schedules, the occurrences due up to today and those of the next 30 days
// (and, on request, those skipped), recorded with one key (upcoming ones
// ahead, skipped ones later) or skipped, each at most once.
class RecurringWindow : public QDialog
{
    Q_OBJECT

public:
    explicit RecurringWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~RecurringWindow() override;

    Ui::RecurringWindow *ui;

    // Handlers.
    void refresh();
    void newTemplate();
    void saveTemplate();
    void removeTemplate();
    void recordSelected();
    void skipSelected();
    void unskipSelected();

    const QList<Occurrence> &shownOccurrences() const { return m_occurrences; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    RecurringTemplate typedTemplate() const;
    QList<Occurrence> selectedOccurrences() const;
    void fillForm(int row);
    void clearForm();
    void kindChosen();
    // refresh() from the event loop, once however often asked before it.
    void refreshSoon();

    LedgerDocument &m_ledger;
    RecurringStore m_store;
    QList<RecurringTemplate> m_templates;
    QList<Occurrence> m_occurrences;
    bool m_refreshQueued = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;   // asked for while refreshing
};
