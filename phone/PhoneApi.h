#pragma once

#include "ledger/Record.h"
#include "store/api/LedgerChange.h"
#include "store/quickentry/ItemSuggestions.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

class LedgerDocument;

// One request as the phone page sends it, whatever server carried it.
struct PhoneRequest {
    QByteArray method;             // "GET", "POST"
    QString path;                  // "/api/day"
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress from;
    // The value of a header, by name in any case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

struct PhoneReply {
    int status = 200;
    QByteArray type = "application/json; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// A phone paired with the ledger: only the hash of its key is kept.
struct PhoneDevice {
    QByteArray keyHash;   // SHA-256 of the key, hex
    QString name;
    QDateTime paired;
    QDateTime lastUsed;
};

// The phone page's API over the open ledger: pairing by a one-time code,
// devices by a key in a cookie, and the quick entry's reads and writes with the
// same checks, all through the ledger document and the store interface. Lives
// on the windows' thread; every store call runs on the store's own thread, so
// no answer holds the windows up.
class PhoneApi : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxBody = 8 * 1024;
    static constexpr int WrongCodesPerMinute = 5;
    static constexpr int RequestsPerMinute = 240;
    static constexpr int CodeMinutes = 10;
    static constexpr const char *Cookie = "ledgerine_phone";

    explicit PhoneApi(LedgerDocument &ledger, QObject *parent = nullptr);
    ~PhoneApi() override;

    // Reads the paired phones and the suggestions; the page answers once the devices are read.
    void start();
    // What the page offers as categories before the ledger's own (the windows' list).
    void setOfferedCategories(const QStringList &categories) { m_offeredCategories = categories; }
    // The requests one address may make a minute (RequestsPerMinute); the bench,
    // which times many requests from one address, lifts it.
    void setRequestsPerMinute(int limit) { m_requestsPerMinute = limit; }

    QFuture<PhoneReply> handle(const PhoneRequest &request);

    // A new one-time pairing code, valid for CodeMinutes; the one before it stops working.
    QString newPairingCode();
    QString pairingCode() const { return m_code; }
    QDateTime codeExpires() const { return m_codeExpires; }
    // Wrong codes in the last minute have reached the limit: every code is refused until it passes.
    bool codesLimited() const;

    // Most recently paired first.
    QList<PhoneDevice> devices() const;
    // Takes a phone's key away: its next request is refused.
    void removeDevice(const QByteArray &keyHash);

    // The clock, which tests move on.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void devicesChanged();
    // A phone was paired with the code shown (which is used up now).
    void paired(const QString &name);
    void wrongCode(bool limited);
    // The store refused a write of the devices (the message says what to do).
    void failed(const QString &message);

private:
    struct Device {
        PhoneDevice shown;
        QList<Record> saved;   // this phone's records, last saved last, for 撤销
    };

    PhoneReply page(const QString &path) const;
    PhoneReply pair(const PhoneRequest &request);
    PhoneReply suggest(const PhoneRequest &request) const;
    QFuture<PhoneReply> day(const PhoneRequest &request);
    QFuture<PhoneReply> save(const QByteArray &keyHash, const PhoneRequest &request);
    QFuture<PhoneReply> undo(const QByteArray &keyHash);
    bool allowed(const QHostAddress &from);
    void takeDevices(const QList<QVariantList> &rows);
    Device *deviceOf(const PhoneRequest &request);
    void writeDevices(const std::function<void(QList<QVariantList> &rows)> &edit);
    QStringList categories() const;
    void follow(const LedgerChange &change);
    void readSuggestions();

    LedgerDocument &m_ledger;
    std::function<QDateTime()> m_now;
    QString m_code;
    QDateTime m_codeExpires;
    QList<QDateTime> m_wrongCodes;
    QHash<QString, QList<QDateTime>> m_requests;   // by address, the last minute's
    QHash<QByteArray, Device> m_byKey;
    QHash<QString, PhoneReply> m_answers;          // by save id: a replay gets the first answer
    QStringList m_answerOrder;
    QStringList m_offeredCategories;
    int m_requestsPerMinute = RequestsPerMinute;
    ItemSuggestionIndex m_index;
    QStringList m_ledgerCategories;
    LedgerChange m_unread;
    bool m_readWhole = true;
    bool m_started = false;
    QFutureWatcher<SuggestionRead> m_reading;
};
