/*
 * Turns an address typed or picked in the dialog into a ledger opened elsewhere. The address is
 * parsed as a --ledger argument would be, and the password is attached for one trial. The
 * certificate check and a first open run on a worker. Only then is the password kept in the
 * password file, and the password-free address is handed to the opener and remembered in the
 * settings.
 */
#include "ui/family/OpenFamilyLedgerWindow.h"
#include "ui_OpenFamilyLedgerWindow.h"

#include "store/sqlite/Workers.h"
#include "texts/StoreFailureText.h"
#include "ui/common/Boxes.h"
#include "ui/family/HouseholdJoin.h"
#include "ui/start/LedgerChoice.h"

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace {

// Settings key holding the remembered addresses as one string list, most recent first.
const QString AddressesKey = QStringLiteral("familyLedgers/addresses");
constexpr int RememberedCount = 5;

// Starts a second copy of this executable with --ledger and the address; false when the process
// could not be started, which openClicked reports.
bool openInNewProgram(const Location &ledger)
{
    // The address names the password file; the password is never on the command line.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--ledger"), ledger.path});
}

} // namespace

// An empty Opener falls back to starting a new program, so a caller can pass its own way of
// opening.
OpenFamilyLedgerWindow::OpenFamilyLedgerWindow(QWidget *parent, Opener opener)
    : QDialog(parent), ui(new Ui::OpenFamilyLedgerWindow), m_opener(opener ? std::move(opener) : openInNewProgram)
{
    ui->setupUi(this);
    ui->cbbAddress->addItems(rememberedAddresses());
    ui->btnsAnswer->button(QDialogButtonBox::Open)->setText(QStringLiteral("打开(&O)"));
    ui->btnsAnswer->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(ui->btnsAnswer, &QDialogButtonBox::accepted, this, &OpenFamilyLedgerWindow::openClicked);
    connect(ui->btnsAnswer, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->cbbAddress->setFocus();
}

OpenFamilyLedgerWindow::~OpenFamilyLedgerWindow()
{
    delete ui;
}

QStringList OpenFamilyLedgerWindow::rememberedAddresses()
{
    return QSettings().value(AddressesKey).toStringList();
}

void OpenFamilyLedgerWindow::openClicked()
{
    QString refusal;
    // The same parsing a --ledger command-line argument gets; on refusal the reason is left in
    // refusal and the field keeps its text for mending.
    const std::optional<Location> chosen =
        chosenServerLedger({QStringLiteral("--ledger"), ui->cbbAddress->currentText().trimmed()}, &refusal);
    if (!chosen) {
        showErrorReport(refusal);
        ui->cbbAddress->setFocus();
        return;
    }
    // Tried with the password once, here; the address kept and shown never holds one.
    Location withPassword = *chosen;
    QString password = ui->edtPassword->text();
    if (password.isEmpty())
        password = QUrl(chosen->path).password();   // typed into the address itself
    if (!password.isEmpty()) {
        QUrl url(withPassword.path);
        url.setPassword(password);
        withPassword.path = url.toString();
    }
    // The server's certificate is checked against the line's fingerprint before the password goes anywhere.
    Location checked;
    try {
        // Both steps block, so they run on a worker; opening with Hearing::None only proves the
        // ledger answers with this address and password.
        runOnWorker([&withPassword, &checked](WorkerCounters &) {
            checked = HouseholdJoin::verified(withPassword);
            LedgerStore::open(checked, LedgerStore::Hearing::None);
        });
    } catch (const StoreError &failure) {
        showErrorReport(storeFailureText(failure));
        return;
    }
    // Rebuilt from the shown form of the checked address, so what is stored, launched and
    // remembered carries no password.
    Location kept{Location::Server, checked.shown()};
    try {
        if (!password.isEmpty())
            kept = HouseholdJoin::withKeptPassword(kept, password);
    } catch (const StoreError &failure) {
        showErrorReport(storeFailureText(failure));
        return;
    }
    if (!m_opener(kept)) {
        showErrorReport(QStringLiteral("无法启动新的程序窗口来打开这个家庭账本。"));
        return;
    }
    QStringList addresses = rememberedAddresses();
    // A repeat moves to the front instead of being listed twice, then five are kept: with A–E
    // remembered, opening C gives C,A,B,D,E and opening a new F gives F,A,B,C,D.
    addresses.removeAll(kept.path);
    addresses.prepend(kept.path);
    QSettings().setValue(AddressesKey, addresses.mid(0, RememberedCount));
    accept();
}
