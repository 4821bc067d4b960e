/*
 * Drives the phone server from the window. Switching on starts the API, binds the server to the
 * chosen address and port and shows a fresh pairing QR code; switching off stops the server and
 * clears the code. A 15-second timer reruns showCode so that an expired code disappears. Signals
 * from PhoneApi keep the device list, the pairing state and the message line current. Removing a
 * phone goes by the key hash stored on its row's name cell.
 */
#include "ui/phone/PhoneWindow.h"
#include "ui_PhoneWindow.h"

#include "phone/PhoneApi.h"
#include "phone/PhoneServer.h"
#include "phone/QrImage.h"
#include "ui/common/Boxes.h"
#include "ui/common/Lists.h"

#include <QHeaderView>
#include <QNetworkInterface>
#include <QPixmap>

namespace {

// The home network's addresses first; this computer alone last.
QStringList offeredAddresses()
{
    QStringList home;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal())
            home.append(address.toString());
    }
    home.append(QHostAddress(QHostAddress::LocalHost).toString());
    return home;
}

QString timeText(const QDateTime &time)
{
    // A missing (invalid) time shows a dash.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

} // namespace

PhoneWindow::PhoneWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::PhoneWindow), m_api(new PhoneApi(ledger, this)), m_server(new PhoneServer(*m_api, this))
{
    ui->setupUi(this);
    ui->addressBox->addItems(offeredAddresses());
    ui->deviceList->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->deviceList->horizontalHeader()->setStretchLastSection(true);
    ui->deviceList->verticalHeader()->hide();
    ui->messageLabel->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_api->setOfferedCategories(categoryList());
    // Runs only while the server is on; each tick redraws the code or clears it once it has
    // expired.
    m_expiry.setInterval(15000);

    // toggled also fires when the button is set from code; switchServer blocks it when it undoes a
    // failed start.
    connect(ui->switchButton, &QPushButton::toggled, this, [this](bool on) { runAction([this, on] { switchServer(on); }); });
    connectAction(ui->newCodeButton, &QPushButton::clicked, this, &PhoneWindow::newCode);
    connectAction(ui->removeButton, &QPushButton::clicked, this, &PhoneWindow::removeChosen);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(&m_expiry, &QTimer::timeout, this, &PhoneWindow::showCode);
    connect(ui->deviceList, &QTableWidget::itemSelectionChanged, this,
            [this] { ui->removeButton->setEnabled(!ui->deviceList->selectedItems().isEmpty()); });
    connect(m_api, &PhoneApi::devicesChanged, this, &PhoneWindow::showDevices);
    // A code pairs one phone only, so a new one is made at once for the next.
    connect(m_api, &PhoneApi::paired, this, [this](const QString &name) {
        ui->messageLabel->clear();
        ui->stateLabel->setText(QStringLiteral("已配对：%1。要再配一部手机，请扫描新的二维码。").arg(name));
        runAction([this] { newCode(); });
    });
    connect(m_api, &PhoneApi::wrongCode, this, [this](bool limited) {
        ui->messageLabel->setText(limited ? QStringLiteral("配对码输错的次数太多：一分钟内不再接受任何配对码。"
                                                           "如果不是家里人在试，请关闭手机记账。")
                                          : QStringLiteral("有手机用了不对或过期的配对码。"));
    });
    connect(m_api, &PhoneApi::failed, this, [this](const QString &text) { ui->messageLabel->setText(text); });
}

PhoneWindow::~PhoneWindow()
{
    m_server->stop();
    delete ui;
}

void PhoneWindow::switchServer(bool on)
{
    if (!on) {
        m_server->stop();
        m_expiry.stop();
        ui->switchButton->setText(QStringLiteral("开启(&O)"));
        ui->stateLabel->setText(QStringLiteral("已关闭：手机连不上这台电脑。"));
        ui->addressBox->setEnabled(true);
        ui->portBox->setEnabled(true);
        ui->newCodeButton->setEnabled(false);
        showCode();
        return;
    }
    // The API is started once per window, however often the server is switched on.
    if (!m_started) {
        m_api->start();
        m_started = true;
    }
    const QString address = ui->addressBox->currentText();
    if (!m_server->start(QHostAddress(address), quint16(ui->portBox->value()))) {
        // Unchecking with signals blocked keeps switchServer(false) from running and replacing the
        // failure message with the 已关闭 text.
        const QSignalBlocker quiet(ui->switchButton);
        ui->switchButton->setChecked(false);
        ui->stateLabel->setText(QStringLiteral("没能在 %1 的端口 %2 上开启：这个端口可能已被别的程序占用，请换一个端口再试。")
                                    .arg(address)
                                    .arg(ui->portBox->value()));
        return;
    }
    ui->switchButton->setText(QStringLiteral("关闭(&O)"));
    ui->stateLabel->setText(QStringLiteral("已开启：%1（只在这个地址上）").arg(m_server->url().toString()));
    ui->addressBox->setEnabled(false);
    ui->portBox->setEnabled(false);
    ui->newCodeButton->setEnabled(true);
    m_expiry.start();
    // Each switch-on makes a new code, with the timer already running to retire it.
    newCode();
}

void PhoneWindow::newCode()
{
    m_api->newPairingCode();
    showCode();
}

void PhoneWindow::showCode()
{
    // The code is shown only while the server is listening, a code is set and its expiry (in UTC)
    // is still ahead; otherwise the code area is cleared.
    const bool live = m_server->isListening() && !m_api->pairingCode().isEmpty()
        && QDateTime::currentDateTimeUtc() < m_api->codeExpires();
    if (!live) {
        ui->qrLabel->clear();
        ui->qrLabel->setAccessibleName(QString());   // an empty label is read by its (empty) text
        ui->urlLabel->clear();
        // The "used or expired" hint appears only while listening; when the server is off, the
        // state label already says so.
        ui->expiresLabel->setText(m_server->isListening() ? QStringLiteral("二维码已用过或已过期：请按“新二维码”。")
                                                          : QString());
        return;
    }
    const QString pairing = m_server->pairingUrl().toString();
    ui->qrLabel->setPixmap(QPixmap::fromImage(qrImage(pairing, 5)));
    ui->qrLabel->setAccessibleName(QStringLiteral("配对二维码：%1").arg(pairing));
    ui->urlLabel->setText(pairing);
    ui->expiresLabel->setText(QStringLiteral("用手机扫描左边的二维码配对。这个二维码只能用一次，%1 前有效。")
                                  .arg(m_api->codeExpires().toLocalTime().toString(QStringLiteral("HH:mm"))));
}

void PhoneWindow::showDevices()
{
    const QList<PhoneDevice> devices = m_api->devices();
    // The table is rebuilt whole from the API's list, and each name cell keeps the key hash under
    // Qt::UserRole for removeChosen.
    ui->deviceList->setRowCount(int(devices.size()));
    for (int row = 0; row < devices.size(); ++row) {
        const PhoneDevice &device = devices.at(row);
        auto *name = new QTableWidgetItem(device.name);
        name->setData(Qt::UserRole, device.keyHash);
        ui->deviceList->setItem(row, 0, name);
        ui->deviceList->setItem(row, 1, new QTableWidgetItem(timeText(device.paired)));
        ui->deviceList->setItem(row, 2, new QTableWidgetItem(timeText(device.lastUsed)));
    }
    // Rebuilding can drop the selection, so the remove button is set again to match it.
    ui->removeButton->setEnabled(!ui->deviceList->selectedItems().isEmpty());
}

void PhoneWindow::removeChosen()
{
    const QList<QTableWidgetItem *> chosen = ui->deviceList->selectedItems();
    if (chosen.isEmpty())
        return;
    // Any cell of the chosen row may be the selected one, but the key hash is only on column 0.
    const QTableWidgetItem *item = ui->deviceList->item(chosen.first()->row(), 0);
    const QString name = item->text();
    m_api->removeDevice(item->data(Qt::UserRole).toByteArray());   // the list is shown anew
    ui->stateLabel->setText(QStringLiteral("已移除：%1。它下次连接时会被拒绝。").arg(name));
}
