#pragma once

#include "store/document/LedgerDocument.h"
#include "store/grid/ListQuery.h"
#include "store/document/LedgerConnection.h"

#include <QMainWindow>

namespace Ui { class TForm1; }
class Windows;

// The main window: shows the ledger document's connection as con1 and owns
// the shared list query, whose open result its grid always shows.
class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~TForm1() override;

    Ui::TForm1 *ui;
    LedgerDocument &ledger;
    LedgerConnection con1;
    ListQuery qry1;

    void ListAllRecords();
    // Loads a list statement into qry1, opens it and narrows the first column.
    void openList(const QString &statement, const QVariantMap &parameters = {}, const std::optional<Filter> &same = {});
    void narrowFirstColumn();
    void showWindow(QWidget *window);
    // The newer windows, made when first opened; handed over once, right after the main window is made.
    void setWindows(Windows &windows) { m_windows = &windows; }
    Windows &windows() { return *m_windows; }

    // Handlers.
    void FormCreate();
    void N2Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    void N8Click();
    void N9Click();
    void N10Click();
    void N11Click();
    void N14Click();
    void test1Click();
    void N12Click();
    void N13Click();
    void dbgrd1DblClick();
    void lbl1Click();
    void actFindTriggered();
    // The 数据 menu's CSV items.
    void actExportCsvTriggered();
    void actImportCsvTriggered();
    void actUndoImportTriggered();
    void actImportBillsTriggered();
    void actQuickEntryTriggered();
    void actReportTriggered();
    void actBackupNowTriggered();
    void actRestoreBackupTriggered();
    void actOpenBackupFolderTriggered();
    void actOpenFamilyLedgerTriggered();


protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Windows *m_windows = nullptr;

    void selectFirstRow();
    void handOffToModify();

    // The look over the whole ledger, once the rows of an opening have been painted.
    void checkLedgerAfterPaint();

    // A family ledger's server away (after a moment: a quick reconnect says nothing) and the saves waiting for it, in the title.
    void showServerState();
    QString m_serverState;   // the part of the title showServerState added
};

extern TForm1 *Form1;
