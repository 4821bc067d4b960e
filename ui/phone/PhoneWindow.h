#pragma once

#include <QDialog>
#include <QTimer>

namespace Ui { class PhoneWindow; }
class LedgerDocument;
class PhoneApi;
class PhoneServer;

// 手机记账: switches the phone page's server on at an address of the home
// network, shows the pairing QR code and the paired phones, each removable.
// The server keeps running while the window is closed, until switched off.
class PhoneWindow : public QDialog
{
    Q_OBJECT

public:
    PhoneWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~PhoneWindow() override;

    Ui::PhoneWindow *ui;
    PhoneApi &api() { return *m_api; }
    PhoneServer &server() { return *m_server; }

    // Handlers.
    void switchServer(bool on);
    void newCode();
    void removeChosen();

private:
    void showCode();
    void showDevices();

    PhoneApi *m_api;
    PhoneServer *m_server;
    QTimer m_expiry;   // says when the code has run out
    bool m_started = false;
};
