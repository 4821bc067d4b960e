#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace Ui { class StartWindow; }

// The folder the program looks in for its ledger, qian.mdb: $LEDGERINE_DIR
// when it is set (as the launchers keep it), otherwise the current folder.
QString ledgerFolder();
// Makes that folder the current one when it exists; true when a ledger file
// is there to open.
bool enterLedgerFolder();

// Shown at start-up instead of the main window when there is no ledger:
// 新建账本 makes an empty one in the folder the program looks in, 打开账本…
// takes an existing qian.mdb (its folder becomes the current one), 退出 ends.
// Accepted once a ledger is in place in the current folder.
class StartWindow : public QDialog
{
    Q_OBJECT

public:
    explicit StartWindow(const QString &folder, QWidget *parent = nullptr);
    ~StartWindow() override;

    Ui::StartWindow *ui;

    void btnNewClick();
    void btnOpenClick();

    // Stands in for the file dialog of 打开账本… (tests); empty restores it.
    using LedgerChooser = std::function<QString(const QString &offeredFolder)>;
    static void setLedgerChooser(LedgerChooser chooser);

private:
    QString m_folder;
};
