#pragma once

#include <QDialog>
#include <QList>

namespace Ui { class BillRulesWindow; }
class StoreConnection;

// The user's category rules for bill imports, as the ledger keeps them: listed,
// added, changed and deleted here.
class BillRulesWindow : public QDialog
{
    Q_OBJECT

public:
    explicit BillRulesWindow(StoreConnection &connection, QWidget *parent = nullptr);
    ~BillRulesWindow() override;

    Ui::BillRulesWindow *ui;

    void refresh();
    void btnAddClick();
    void btnSaveClick();
    void btnDeleteClick();
    void ruleSelected();

signals:
    void rulesChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    qint64 selectedId() const;

    StoreConnection &m_connection;
    QList<qint64> m_ids;
};
