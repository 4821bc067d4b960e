#include "ui/designed/Unit1.h"
#include "ui_Unit1.h"
#include "ui_Unit3.h"
#include "ui_Unit5.h"

#include "ui/common/Boxes.h"
#include "ui/csv/CsvTransfer.h"
#include "ui/common/Forms.h"
#include "ui/common/Maker.h"
#include "ui/common/ProjectVersion.h"
#include "ui/common/Shell.h"
#include "ui/common/TypedValues.h"
#include "ui/common/VersionCheck.h"
#include "ui/family/OpenFamilyLedgerWindow.h"
#include "store/sqlite/BackupKeeper.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"
#include "texts/StoreFailureText.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

TForm1 *Form1 = nullptr;

TForm1::TForm1(LedgerDocument &ledger, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::TForm1), ledger(ledger), con1(ledger),
      qry1(QStringLiteral("qry1"), ledger)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(518, 426 + ui->mm1->sizeHint().height());
    moveOnScreen(this, {276, 158});
    setWindowTitle(QStringLiteral("Ledgerine V") + Project::Version);
    ui->lbl1->setText(Maker::Name + QStringLiteral("免费程序：") + Maker::ShownAddress
                      + QStringLiteral(" 本程序更新速度快点击获取最新版本"));

    ui->dbgrd1->setModel(qry1.model());
    // QHeaderView never goes below its minimum section size, which would swallow the 25 px rule.
    ui->dbgrd1->horizontalHeader()->setMinimumSectionSize(0);
    ui->dbgrd1->verticalHeader()->setDefaultSectionSize(20);
    ui->dbgrd1->verticalHeader()->hide();   // the identifier column already numbers the rows
    connect(ui->dbgrd1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { qry1.setCurrentRow(current.row()); });
    connect(&qry1, &ListQuery::opened, this, &TForm1::selectFirstRow);
    // Met while the grid paints or scrolls: reported after it, never inside the paint.
    connect(&qry1, &ListQuery::readFailed, this, [this](const StoreError &failure) {
        QTimer::singleShot(0, this, [text = storeFailureText(failure)] { showErrorReport(text); });
    });

    // A double-click anywhere on the grid, title row included, is one event.
    ui->dbgrd1->viewport()->installEventFilter(this);
    ui->dbgrd1->horizontalHeader()->viewport()->installEventFilter(this);
    ui->dbgrd1->verticalHeader()->viewport()->installEventFilter(this);
    ui->lbl1->installEventFilter(this);
    connect(ui->dbgrd1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { ui->pm1->popup(ui->dbgrd1->viewport()->mapToGlobal(at)); });

    connectAction(ui->N2, &QMenu::aboutToShow, this, &TForm1::N2Click);      // runs each time the menu opens
    connectAction(ui->N10, &QMenu::aboutToShow, this, &TForm1::N10Click);
    connectAction(ui->N4, &QAction::triggered, this, &TForm1::N4Click);
    connectAction(ui->N5, &QAction::triggered, this, &TForm1::N5Click);
    connectAction(ui->N6, &QAction::triggered, this, &TForm1::N6Click);
    connectAction(ui->N7, &QAction::triggered, this, &TForm1::N7Click);
    connectAction(ui->N8, &QAction::triggered, this, &TForm1::N8Click);
    connectAction(ui->N9, &QAction::triggered, this, &TForm1::N9Click);
    connectAction(ui->N11, &QAction::triggered, this, &TForm1::N11Click);
    connectAction(ui->N14, &QAction::triggered, this, &TForm1::N14Click);
    connectAction(ui->test1, &QAction::triggered, this, &TForm1::test1Click);
    connectAction(ui->N12, &QAction::triggered, this, &TForm1::N12Click);
    connectAction(ui->N13, &QAction::triggered, this, &TForm1::N13Click);
    connectAction(ui->actFind, &QAction::triggered, this, &TForm1::actFindTriggered);
    connectAction(ui->actExportCsv, &QAction::triggered, this, &TForm1::actExportCsvTriggered);
    connectAction(ui->actImportCsv, &QAction::triggered, this, &TForm1::actImportCsvTriggered);
    connectAction(ui->actUndoImport, &QAction::triggered, this, &TForm1::actUndoImportTriggered);
    connectAction(ui->actImportBills, &QAction::triggered, this, &TForm1::actImportBillsTriggered);
    connectAction(ui->actQuickEntry, &QAction::triggered, this, &TForm1::actQuickEntryTriggered);
    connectAction(ui->actReport, &QAction::triggered, this, &TForm1::actReportTriggered);
    connectAction(ui->actBackupNow, &QAction::triggered, this, &TForm1::actBackupNowTriggered);
    connectAction(ui->actRestoreBackup, &QAction::triggered, this, &TForm1::actRestoreBackupTriggered);
    connectAction(ui->actOpenBackupFolder, &QAction::triggered, this, &TForm1::actOpenBackupFolderTriggered);
    connectAction(ui->actOpenFamilyLedger, &QAction::triggered, this, &TForm1::actOpenFamilyLedgerTriggered);
    // A failed backup is said once the change that started it has gone through, or with its failure.
    BackupKeeper::setNotifier(noticeAfterChange);
    // The windows built after the designed ones list records into this grid through the document.
    connect(&ledger, &LedgerDocument::integrityCheckFailed, this, [this](const QString &message) {
        // A damaged ledger has been let go: its rows are not shown as if sound.
        if (!con1.isOpen())
            qry1.close();
        showErrorReport(message);
    });
    ledger.setGrid(&qry1, [this](const QString &statement, const QVariantMap &parameters,
                                 const std::optional<Filter> &same) {
        if (statement.isEmpty()) {
            qry1.close();
            qry1.clearText();
        } else {
            openList(statement, parameters, same);
        }
    });

    connect(&ledger, &LedgerDocument::awaySaidChanged, this, &TForm1::showServerState);
    connect(&ledger, &LedgerDocument::unsentChanged, this, &TForm1::showServerState);
    // After the ledger's name joins the title (once the window is made): saves an earlier run left.
    QTimer::singleShot(0, this, &TForm1::showServerState);

    runAction([this] { FormCreate(); });
}

void TForm1::showServerState()
{
    // Said at the end of the title, after the ledger's name the title may carry.
    QString title = windowTitle();
    if (!m_serverState.isEmpty() && title.endsWith(m_serverState))
        title.chop(m_serverState.size());
    m_serverState.clear();
    if (ledger.awaySaid())
        m_serverState = QStringLiteral(" — 家庭账本暂时连不上，%1 条待发送").arg(ledger.unsentCount());
    else if (ledger.unsentCount() > 0)
        m_serverState = QStringLiteral(" — %1 条待发送").arg(ledger.unsentCount());
    setWindowTitle(title + m_serverState);
}

TForm1::~TForm1()
{
    BackupKeeper::setNotifier({});
    ledger.setGrid(nullptr, {});
    qry1.close();
    delete ui;
    clearVersionTexts();
}

void TForm1::FormCreate()
{
    ListAllRecords();
}

void TForm1::ListAllRecords()
{
    openList(Statements::ListAll);
}

void TForm1::openList(const QString &statement, const QVariantMap &parameters, const std::optional<Filter> &same)
{
    qry1.close();
    qry1.clearText();
    qry1.addLine(statement);
    qry1.setParameters(parameters);
    qry1.open(same);
    narrowFirstColumn();
}

void TForm1::narrowFirstColumn()
{
    ui->dbgrd1->setColumnWidth(0, 25);
}

void TForm1::showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void TForm1::selectFirstRow()
{
    if (qry1.rowCount() > 0)
        ui->dbgrd1->setCurrentIndex(qry1.model()->index(0, 0));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == ui->dbgrd1->viewport())
        checkLedgerAfterPaint();
    if (event->type() == QEvent::MouseButtonDblClick && watched != ui->lbl1) {
        runAction([this] { dbgrd1DblClick(); });
        return true;
    }
    if (watched == ui->lbl1 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        runAction([this] { lbl1Click(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::checkLedgerAfterPaint()
{
    // Once an opening, on a worker: a check that found the file busy is left to the first change.
    if (qry1.isOpen())
        ledger.checkIntegritySoon();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing the main window closes every dialog with it.
    closeDialogs();
    event->accept();
}

void TForm1::N2Click()
{
    ListAllRecords();
}

void TForm1::N4Click()
{
    showWindow(Form2);
}

void TForm1::N5Click()
{
    showWindow(Form3);
}

void TForm1::N6Click()
{
    showWindow(Form5);
}

void TForm1::N7Click()
{
    showWindow(Form6);
}

void TForm1::N8Click()
{
    showWindow(Form7);
}

void TForm1::N9Click()
{
    showWindow(Form8);
}

void TForm1::N11Click()
{
    showWindow(Form9);
}

void TForm1::test1Click()
{
    showWindow(Form2);
}

void TForm1::lbl1Click()
{
    openInBrowser(Maker::HomePage);
}

void TForm1::actFindTriggered()
{
    showWindow(&windows().find());
}

void TForm1::actReportTriggered()
{
    showWindow(&windows().report());
}

// Record hand-off to the modify and delete dialogs.

void TForm1::dbgrd1DblClick()
{
    handOffToModify();
}

void TForm1::N12Click()
{
    handOffToModify();
}

void TForm1::N13Click()
{
    // A closed list, a total or an empty list has no record to hand over.
    requireCurrentRecord(qry1);
    Form5->ui->Edit1->setText(qry1.fieldByName(Field::Id));
    showWindow(Form5);
}

void TForm1::handOffToModify()
{
    requireCurrentRecord(qry1);
    // The day goes over as a date; a day that does not read stops before any box changes.
    const QString dayText = qry1.fieldByName(Field::Day);
    const QDate day = dateFromLedgerText(dayText);
    if (!day.isValid())
        stopWithNotice(QStringLiteral("这条记录的消费时间“%1”不是有效的日期，无法修改。").arg(dayText));
    const QVariant amount = qry1.fieldValue(Field::Amount);
    Form3->ui->Edit1->setText(qry1.fieldByName(Field::Id));
    Form3->ui->edt1->setText(qry1.fieldByName(Field::Item));
    Form3->ui->edt2->setText(qry1.fieldByName(Field::Quantity));
    // The amount reads as the grid shows it.
    Form3->ui->edt3->setText(amount.typeId() == QMetaType::Double ? numberText(amount.toDouble())
                                                                   : qry1.fieldByName(Field::Amount));
    Form3->ui->DateTimePicker1->setDate(day);
    Form3->ui->cbb1->setCurrentText(qry1.fieldByName(Field::Category));
    Form3->ui->cbb2->setCurrentText(qry1.fieldByName(Field::Note));
    showWindow(Form3);
}

// Version check.

void TForm1::N10Click()
{
    CheckForNewVersion(this, "N10", [this] {
        if (newerVersionExists())
            showUpdateNotice(ui->lbl1);
    });
}

void TForm1::N14Click()
{
    CheckForNewVersion(this, "N14", [] {
        if (!newerVersionExists())
            return;
        showNotice(QStringLiteral("版本有更新！最新版本是:") + shownLatestVersion());
        startUpdater();
    });
}

// CSV export and import.

void TForm1::actExportCsvTriggered()
{
    exportCsv(ledger, this);
}

void TForm1::actImportCsvTriggered()
{
    importCsv([this]() -> ImportWindow & { return windows().csvImport(); });
}

void TForm1::actUndoImportTriggered()
{
    // One undo item for both imports: the later one is taken back.
    // A window never made has imported nothing.
    const quint64 csv = windows().made(Windows::Kind::CsvImport) ? windows().csvImport().lastImportSerial() : 0;
    if (windows().made(Windows::Kind::BillImport) && windows().billImport().lastImportSerial() > csv)
        windows().billImport().undoLastImport();
    else
        windows().csvImport().undoLastImport();
}

void TForm1::actImportBillsTriggered()
{
    windows().billImport().chooseFiles();
}

void TForm1::actQuickEntryTriggered()
{
    showWindow(&windows().quickEntry());
}

// Backups.

void TForm1::actBackupNowTriggered()
{
    windows().backup().backUpNow();
}

void TForm1::actRestoreBackupTriggered()
{
    showWindow(&windows().backup());
}

void TForm1::actOpenBackupFolderTriggered()
{
    windows().backup().openFolder();
}

void TForm1::actOpenFamilyLedgerTriggered()
{
    OpenFamilyLedgerWindow(this).exec();
}
