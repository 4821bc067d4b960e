#pragma once

#include <QDialog>
#include <QList>

namespace Ui { class BillRulesWindow; }
class LedgerDocument;

// The user's category rules for bill imports, as the ledger keeps them: listed,
// added, changed and deleted here; beside them the built-in merchant keywords, read-only,
// each of which a rule of the user's with the same text replaces.
class BillRulesWindow : public QDialog
{
    Q_OBJECT

public:
    explicit BillRulesWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~BillRulesWindow() override;

    Ui::BillRulesWindow *ui;

    void refresh();
    void btnAddClick();
    void btnSaveClick();
    void btnDeleteClick();
    void ruleSelected();
    void builtInSelected();

signals:
    void rulesChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    qint64 selectedId() const;

    LedgerDocument &m_ledger;
    QList<qint64> m_ids;
};
