#pragma once

#include "store/api/LedgerStore.h"

#include <QDialog>
#include <functional>

namespace Ui { class OpenFamilyLedgerWindow; }

// 数据 → 打开家庭账本…: the address of a family ledger on a server (or the
// line a household server's owner gave, with the server's fingerprint) and the
// member's password. The server's certificate is checked and the ledger tried
// off the window's thread; when it answers, it opens in a new window of the
// program (this one keeps its own ledger) and its address joins the last few
// offered next time. The password goes to the program's libpq password file
// (mode 0600), never to the settings or a command line.
class OpenFamilyLedgerWindow : public QDialog
{
    Q_OBJECT
public:
    // How a found ledger is opened; by default a new program on it.
    using Opener = std::function<bool(const Location &ledger)>;
    explicit OpenFamilyLedgerWindow(QWidget *parent = nullptr, Opener opener = {});
    ~OpenFamilyLedgerWindow() override;

    // The addresses offered, most recent first.
    static QStringList rememberedAddresses();

    Ui::OpenFamilyLedgerWindow *ui;

private:
    void openClicked();

    Opener m_opener;
};
