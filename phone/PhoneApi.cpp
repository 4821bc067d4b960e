/*
 * Serves a small web API that lets a paired phone add to the ledger and read from it. Pairing uses
 * a short-lived one-time code and leaves behind a cookie key whose SHA-256 hash names the device.
 * handle is the single entry point. It rate-limits by address, serves the bundled page files and
 * the pairing route, and lets /api/ requests through only after start and only with a known key.
 * Store work runs on the ledger's store thread and is answered through chained futures, with
 * failures turned into status-coded Chinese messages. Devices live in one side-row table that
 * writeDevices rewrites, while follow and readSuggestions keep the item suggestions current in a
 * background read.
 */
#include "phone/PhoneApi.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/api/StoreError.h"
#include "store/budget/BudgetStore.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/document/WorkerLedger.h"
#include "store/quickentry/QuickEntryStore.h"
#include "store/sqlite/Workers.h"
#include "texts/BudgetTexts.h"
#include "texts/Notices.h"
#include "texts/StoreFailureText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

// Outside any namespace, as the resource system asks.
static void initPhoneResources()
{
    Q_INIT_RESOURCE(phone);
}

namespace {

// Side-row table with one row per paired device: key hash, name, paired time, last-used time, in
// that column order.
const QString Table = QStringLiteral("ledgerine_phone");
// How many answers a replayed save id can still get from memory (the ledger keeps every id).
constexpr qsizetype AnswersKept = 2000;
// Upper bound on the item names one suggest reply carries.
constexpr qsizetype SuggestionsOffered = 10;
// A change to more days than this reads every suggestion again (an import, a restore).
constexpr qsizetype DaysReadOneByOne = 60;

const QString NotPaired = QStringLiteral("这部手机还没有配对或已被移除：请在电脑上打开“每天记帐 → 手机记账…”，"
                                         "用手机扫描窗口里的二维码。");

// The object goes in as compact JSON, and the reply's type is left as PhoneReply sets it.
PhoneReply json(int status, const QJsonObject &object)
{
    PhoneReply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

PhoneReply message(int status, const QString &text)
{
    return json(status, {{QStringLiteral("message"), text}});
}

PhoneReply failureReply(const std::exception_ptr &failure)
{
    try {
        // Rethrown only to sort the failure: a StoreError gets 503 with the store's own wording,
        // anything else a generic 500.
        std::rethrow_exception(failure);
    } catch (const StoreError &error) {
        return message(503, storeFailureText(error));
    } catch (...) {
        // No detail of the program's insides goes to the phone.
        return message(500, QStringLiteral("电脑上的记账程序没能完成这一步：请稍后再试。"));
    }
}

// Work on the store's thread, answered on the API's thread; a failure answers in Chinese.
template <class T>
QFuture<PhoneReply> answerAfter(QFuture<T> work, QObject *context, std::function<PhoneReply(const T &)> answer)
{
    // Shared, so the continuation, which runs after this call has returned, can still fill the
    // future handed back now.
    auto promise = std::make_shared<QPromise<PhoneReply>>();
    promise->start();
    QFuture<PhoneReply> answered = promise->future();
    // With a context, the continuation runs on that object's thread. result() rethrows a failed
    // work's exception, so it lands in the same catch as one thrown by answer.
    work.then(context, [promise, answer](QFuture<T> done) {
        PhoneReply reply;
        try {
            reply = answer(done.result());
        } catch (...) {
            reply = failureReply(std::current_exception());
        }
        promise->addResult(reply);
        promise->finish();
    });
    return answered;
}

// An already finished future, for replies known without any store work.
QFuture<PhoneReply> ready(const PhoneReply &reply)
{
    QPromise<PhoneReply> promise;
    promise.start();
    promise.addResult(reply);
    promise.finish();
    return promise.future();
}

QByteArray hashOf(const QByteArray &key)
{
    // Devices are stored and looked up by this hex hash of the cookie key.
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
}

QByteArray newKey()
{
    // 256 bits from the system's generator.
    QByteArray key(32, Qt::Uninitialized);
    // fillRange writes 32-bit words, so 32 / 4 = 8 words fill all 32 bytes. Base64url without
    // padding turns them into 43 characters usable in a cookie.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    return key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString newCode()
{
    // No 0/O or 1/I: the code can be read off the window and typed.
    static const QString letters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    // Eight draws from 32 symbols give 32^8 = 2^40 possible codes.
    for (int i = 0; i < 8; ++i)
        code.append(letters.at(int(QRandomGenerator::system()->bounded(quint32(letters.size())))));
    return code;
}

QString phoneName(const QByteArray &agent)
{
    // Checked in this order, so an agent holding several of these marks takes the first one's
    // name. Anything else gets the generic word for a phone.
    if (agent.contains("iPhone"))
        return QStringLiteral("iPhone");
    if (agent.contains("iPad"))
        return QStringLiteral("iPad");
    if (agent.contains("Android"))
        return QStringLiteral("Android 手机");
    return QStringLiteral("手机");
}

QString isoTime(const QDateTime &time)
{
    // UTC ISO text for the side rows; an invalid time becomes an empty string.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime timeOf(const QVariant &value)
{
    // A null column gives an invalid time, which deviceOf treats as a first use.
    return value.isNull() ? QDateTime() : QDateTime::fromString(value.toString(), Qt::ISODate);
}

QString describe(const Record &record)
{
    return QStringLiteral("%1 %2 %3（%4）")
        .arg(record.item, record.quantity, record.amount.text(), ledgerDateText(record.day));
}

QJsonObject recordJson(const QVariantList &row)
{
    // Columns are read by position: id, item, quantity, amount, category, note. The amount goes
    // through a double into moneyText.
    return {{QStringLiteral("id"), row.value(0).toLongLong()},
            {QStringLiteral("item"), row.value(1).toString()},
            {QStringLiteral("quantity"), row.value(2).toString()},
            {QStringLiteral("amount"), moneyText(row.value(3).toDouble())},
            {QStringLiteral("category"), row.value(4).toString()},
            {QStringLiteral("note"), row.value(5).toString()}};
}

// The cookie's value, from any Cookie header.
QByteArray cookieKey(const PhoneRequest &request)
{
    // Every Cookie header is searched, and the first pair with the right name wins.
    for (const auto &[name, value] : request.headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &part : value.split(';')) {
            const QByteArray pair = part.trimmed();
            // The prefix includes "=", so a cookie whose name merely begins with Cookie's name
            // does not match.
            const QByteArray prefix = QByteArray(PhoneApi::Cookie) + '=';
            if (pair.startsWith(prefix))
                return pair.mid(prefix.size());
        }
    }
    return {};
}

// A value of the JSON body: a string, or nothing when it is absent or of another type.
std::optional<QString> textField(const QJsonObject &body, const char *name)
{
    const QJsonValue value = body.value(QLatin1String(name));
    // Absent or null reads as an empty string, so a missing field counts as a blank one. Only a
    // value of another type gives nullopt.
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QByteArray PhoneRequest::header(const QByteArray &name) const
{
    // Names match without regard to case, and the first header of that name wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

PhoneApi::PhoneApi(LedgerDocument &ledger, QObject *parent)
    : QObject(parent), m_ledger(ledger), m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    initPhoneResources();
    connect(&m_ledger, &LedgerDocument::changed, this, &PhoneApi::follow);
    // A whole read replaces the index and the category list. A partial read updates the changed
    // items and appends new categories. Then readSuggestions picks up the changes that arrived
    // during the read.
    connect(&m_reading, &QFutureWatcher<SuggestionRead>::finished, this, [this] {
        QFuture<SuggestionRead> read = m_reading.future();
        // No result means the read threw.
        if (read.resultCount() > 0) {
            SuggestionRead taken = read.result();
            if (taken.whole) {
                m_index = std::move(taken.index);
                m_ledgerCategories = taken.categories;
            } else {
                for (const ItemSuggestion &item : std::as_const(taken.items))
                    m_index.update(item);
                for (const QString &category : std::as_const(taken.categories)) {
                    if (!m_ledgerCategories.contains(category))
                        m_ledgerCategories.append(category);
                }
            }
        } else {
            // It failed (the server away, say): the next change reads everything
            // again, the server's return included; asking again now would only fail again.
            m_readWhole = true;
            return;
        }
        readSuggestions();
    });
}

PhoneApi::~PhoneApi()
{
    m_reading.waitForFinished();
}

void PhoneApi::takeDevices(const QList<SideRow> &rows)
{
    // Every device is rebuilt, so each starts with an empty list of saves to undo.
    m_byKey.clear();
    for (const SideRow &row : rows) {
        Device device;
        // Columns as in Table: hash, name, paired time, last-used time.
        device.shown = {row.value(0).toByteArray(), row.value(1).toString(), timeOf(row.value(2)), timeOf(row.value(3))};
        m_byKey.insert(device.shown.keyHash, device);
    }
    emit devicesChanged();
}

void PhoneApi::start()
{
    // The rows come back from a direct call. So the devices are in m_byKey before m_started lets
    // /api/ requests through.
    takeDevices(m_ledger.store().call<QList<SideRow>>([](LedgerStore &s) { return s.sideRows(Table); }));
    m_started = true;
    // day leaves out the budget line until these totals are ready.
    m_ledger.monthTotals().build();
    // The first read after start is always whole.
    m_readWhole = true;
    readSuggestions();
}

QList<PhoneDevice> PhoneApi::devices() const
{
    QList<PhoneDevice> shown;
    for (const Device &device : m_byKey)
        shown.append(device.shown);
    // Newest pairing first.
    std::sort(shown.begin(), shown.end(), [](const PhoneDevice &a, const PhoneDevice &b) { return a.paired > b.paired; });
    return shown;
}

QString PhoneApi::newPairingCode()
{
    m_code = newCode();
    // A new code replaces any earlier one, which stops matching at once.
    m_codeExpires = m_now().addSecs(CodeMinutes * 60);
    return m_code;
}

bool PhoneApi::codesLimited() const
{
    const QDateTime minuteAgo = m_now().addSecs(-60);
    // Wrong codes within the last 60 seconds, counted against WrongCodesPerMinute.
    return std::count_if(m_wrongCodes.cbegin(), m_wrongCodes.cend(), [&](const QDateTime &at) { return at > minuteAgo; })
        >= WrongCodesPerMinute;
}

void PhoneApi::removeDevice(const QByteArray &keyHash)
{
    // Gone from memory first: the phone's next request is refused whatever the write does.
    if (!m_byKey.remove(keyHash))
        return;
    emit devicesChanged();
    writeDevices([keyHash](QList<QVariantList> &rows) {
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const QVariantList &row) { return row.value(0).toByteArray() == keyHash; }),
                   rows.end());
    });
}

void PhoneApi::writeDevices(const std::function<void(QList<QVariantList> &rows)> &edit)
{
    // The rows are read with lockedSideRows and replaced within the same write, so each edit
    // applies to the rows as they stand at that moment. Nothing waits on the write: a failure
    // reaches the window only through failed.
    QFuture<void> written = m_ledger.store().start<void>([edit](LedgerStore &s) {
        s.write([&](WriteTx &tx) {
            QList<SideRow> rows = tx.lockedSideRows(Table);
            edit(rows);
            tx.replaceSideRows(Table, rows);
        });
    });
    written.then(this, [this](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (const StoreError &error) {
            emit failed(storeFailureText(error));
        } catch (...) {
            emit failed(QStringLiteral("没能记下配对的手机：请稍后再试。"));
        }
    });
}

bool PhoneApi::allowed(const QHostAddress &from)
{
    // Per-address sliding window. Times older than a minute are dropped, and a request passes only
    // while fewer than m_requestsPerMinute remain. A refused request adds no time.
    QList<QDateTime> &times = m_requests[from.toString()];
    const QDateTime now = m_now();
    const QDateTime minuteAgo = now.addSecs(-60);
    times.erase(std::remove_if(times.begin(), times.end(), [&](const QDateTime &at) { return at <= minuteAgo; }),
                times.end());
    if (times.size() >= m_requestsPerMinute)
        return false;
    times.append(now);
    return true;
}

PhoneApi::Device *PhoneApi::deviceOf(const PhoneRequest &request)
{
    // No cookie, or a key whose hash is unknown, means not paired.
    const QByteArray key = cookieKey(request);
    if (key.isEmpty())
        return nullptr;
    const auto found = m_byKey.find(hashOf(key));
    if (found == m_byKey.end())
        return nullptr;
    const QDateTime now = m_now();
    // The window's list says the minute; it is told when that changes, not at every request.
    const bool newMinute = found->shown.lastUsed.secsTo(now) >= 60 || !found->shown.lastUsed.isValid();
    found->shown.lastUsed = now;
    if (newMinute)
        emit devicesChanged();
    // The pointer goes into m_byKey. handle copies the key hash out of it before any store work
    // starts.
    return &*found;
}

QFuture<PhoneReply> PhoneApi::handle(const PhoneRequest &request)
{
    // The rate and size limits come before routing, so page and pairing requests count against
    // them too.
    if (!allowed(request.from))
        return ready(message(429, QStringLiteral("请求太频繁：请过一分钟再试。")));
    if (request.body.size() > MaxBody)
        return ready(message(413, QStringLiteral("发送的内容太多：一条记录用不了这么多字，请删短一些再保存。")));
    const QString path = request.path;
    // The page files and /pair need no cookie. Everything else must be under /api/.
    if (request.method == "GET" && (path == QLatin1String("/") || path == QLatin1String("/phone.js")
                                    || path == QLatin1String("/phone.css")))
        return ready(page(path));
    if (request.method == "GET" && path == QLatin1String("/pair"))
        return ready(pair(request));
    if (!path.startsWith(QLatin1String("/api/")))
        return ready(message(404, QStringLiteral("没有这个地址。")));
    // Until start has read the devices, every phone would be told it is not paired, so /api/ asks
    // it to wait instead.
    if (!m_started)
        return ready(message(503, QStringLiteral("电脑上的手机记账还没有准备好：请稍后再试。")));
    Device *device = deviceOf(request);
    if (!device)
        return ready(message(401, NotPaired));
    const bool writes = path == QLatin1String("/api/save") || path == QLatin1String("/api/undo");
    if (writes) {
        if (request.method != "POST")
            return ready(message(405, QStringLiteral("这一步只能由记账页面发出。")));
        // JSON only: a form posted from another site cannot be one without asking first.
        if (!request.header("content-type").startsWith("application/json"))
            return ready(message(415, QStringLiteral("这一步只能由记账页面发出。")));
        const QByteArray origin = request.header("origin");
        // An Origin header, when sent, must be this same host over http. A request without one is
        // let through.
        if (!origin.isEmpty() && origin != "http://" + request.header("host"))
            return ready(message(403, QStringLiteral("这一步只能由记账页面发出。")));
        // The hash is passed on rather than the Device, since save and undo look the device up
        // again.
        const QByteArray keyHash = device->shown.keyHash;
        return path == QLatin1String("/api/save") ? save(keyHash, request) : undo(keyHash);
    }
    if (request.method != "GET")
        return ready(message(405, QStringLiteral("这一步只能由记账页面发出。")));
    if (path == QLatin1String("/api/day"))
        return day(request);
    if (path == QLatin1String("/api/suggest"))
        return ready(suggest(request));
    return ready(message(404, QStringLiteral("没有这个地址。")));
}

PhoneReply PhoneApi::page(const QString &path) const
{
    // "/" serves index.html. Other paths drop the slash and name a resource under :/phone/.
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(1);
    QFile file(QStringLiteral(":/phone/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return message(404, QStringLiteral("没有这个地址。"));
    PhoneReply reply;
    reply.body = file.readAll();
    reply.type = name.endsWith(QLatin1String(".js"))    ? "text/javascript; charset=utf-8"
                 : name.endsWith(QLatin1String(".css")) ? "text/css; charset=utf-8"
                                                         : "text/html; charset=utf-8";
    return reply;
}

PhoneReply PhoneApi::pair(const PhoneRequest &request)
{
    // Refusals are a small HTML page using the served stylesheet, with the text escaped.
    auto refused = [](int status, const QString &text) {
        PhoneReply reply;
        reply.status = status;
        reply.type = "text/html; charset=utf-8";
        reply.body = QStringLiteral("<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
                                    "<link rel=stylesheet href=\"/phone.css\"><title>手机记账</title><p class=notice>%1</p>")
                         .arg(text.toHtmlEscaped())
                         .toUtf8();
        return reply;
    };
    // Checked before the code itself, so while the limit holds even the right code is refused.
    if (codesLimited()) {
        emit wrongCode(true);
        return refused(429, QStringLiteral("配对码输错的次数太多：请过一分钟，再扫描电脑上新的二维码。"));
    }
    const QString code = request.query.queryItemValue(QStringLiteral("code"));
    // An empty m_code, used already or never made, matches nothing.
    const bool valid = !m_code.isEmpty() && code == m_code && m_now() < m_codeExpires;
    if (!valid) {
        // The miss is recorded, misses older than a minute are dropped, and then the window is
        // told whether the limit is now reached.
        m_wrongCodes.append(m_now());
        const QDateTime minuteAgo = m_now().addSecs(-60);
        m_wrongCodes.erase(std::remove_if(m_wrongCodes.begin(), m_wrongCodes.end(),
                                          [&](const QDateTime &at) { return at <= minuteAgo; }),
                           m_wrongCodes.end());
        emit wrongCode(codesLimited());
        return refused(403, QStringLiteral("配对码不对或已过期（二维码十分钟内有效，只能用一次）："
                                           "请在电脑上的“手机记账”窗口按“新二维码”，再扫描一次。"));
    }
    // Cleared here, so the same code cannot pair a second phone.
    m_code.clear();   // once only
    const QByteArray key = newKey();
    Device device;
    device.shown = {hashOf(key), phoneName(request.header("user-agent")), m_now(), m_now()};
    m_byKey.insert(device.shown.keyHash, device);
    const PhoneDevice shown = device.shown;
    // Memory is updated first; the row is appended by a background write.
    writeDevices([shown](QList<QVariantList> &rows) {
        rows.append({QString::fromLatin1(shown.keyHash), shown.name, isoTime(shown.paired), isoTime(shown.lastUsed)});
    });
    emit devicesChanged();
    emit paired(shown.name);
    PhoneReply reply;
    // A 303 to "/" that sets the cookie, so the browser lands on the entry page already paired.
    reply.status = 303;
    reply.type = "text/plain; charset=utf-8";
    reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/")));
    // A year: the phone stays paired until it is removed in the window.
    reply.headers.append(qMakePair(QByteArray("Set-Cookie"),
                                   QByteArray(Cookie) + '=' + key + "; Max-Age=31536000; Path=/; HttpOnly; SameSite=Strict"));
    return reply;
}

QStringList PhoneApi::categories() const
{
    // The offered categories come first, in their order, then ledger categories not already among
    // them.
    QStringList all = m_offeredCategories;
    for (const QString &category : m_ledgerCategories) {
        if (!all.contains(category))
            all.append(category);
    }
    return all;
}

PhoneReply PhoneApi::suggest(const PhoneRequest &request) const
{
    QJsonArray items;
    // q is fully decoded before matching.
    for (const QString &item : m_index.matching(request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
                                                SuggestionsOffered)) {
        const ItemSuggestion *found = m_index.find(item);
        items.append(QJsonObject{{QStringLiteral("item"), item},
                                 {QStringLiteral("quantity"), found->quantity},
                                 {QStringLiteral("price"), numberText(found->amount)},
                                 {QStringLiteral("category"), found->category}});
    }
    return json(200, {{QStringLiteral("items"), items}});
}

QFuture<PhoneReply> PhoneApi::day(const PhoneRequest &request)
{
    // A missing or malformed date is refused before any store work.
    const QDate date = QDate::fromString(request.query.queryItemValue(QStringLiteral("date")), Qt::ISODate);
    if (!date.isValid())
        return ready(message(400, QStringLiteral("日期不对：请选一个日期。")));
    const QString category = request.query.queryItemValue(QStringLiteral("category"), QUrl::FullyDecoded);
    // Taken now, on this thread, and carried into the reply.
    const QStringList offered = categories();
    // The budget's settings first (a server's on the store's thread), then the day's records.
    auto promise = std::make_shared<QPromise<PhoneReply>>();
    promise->start();
    QFuture<PhoneReply> answered = promise->future();
    QFuture<BudgetStore::Settings> read;
    // Starting the settings read can throw; that is answered at once as a failure reply.
    try {
        read = BudgetStore(m_ledger).settingsLater();
    } catch (...) {
        return ready(failureReply(std::current_exception()));
    }
    // The continuation runs on this object's thread, where m_ledger and its month totals are read.
    read.then(this, [this, promise, date, category, offered](QFuture<BudgetStore::Settings> settings) {
        std::optional<QString> budget;
        // The line as quick entry says it; while the month's totals are being read it is left out.
        const MonthTotals &totals = m_ledger.monthTotals();
        // Only with a category and with the month's totals ready and not catching up. Otherwise
        // the reply has no budget field.
        if (!category.isEmpty() && totals.isReady() && !totals.isCatchingUp()) {
            try {
                for (const BudgetState &state : BudgetStore(m_ledger).monthStates(date, settings.result())) {
                    // If several states match the category and have a budget, the last one decides
                    // the line.
                    if (state.category == category && state.hasBudget())
                        budget = budgetLineText(category, date, state);
                }
            } catch (const std::exception &) {
                // The day's records are what was asked; a budget that cannot be read now is not said.
            }
        }
        answerAfter<QuickEntryStore::Day>(
            QuickEntryStore::startDay(m_ledger, date), this, [budget, offered](const QuickEntryStore::Day &read) {
                QJsonArray records;
                for (const QVariantList &row : read.records)
                    records.append(recordJson(row));
                QJsonObject answer{{QStringLiteral("date"), ledgerDateText(read.day)},
                                   {QStringLiteral("records"), records},
                                   {QStringLiteral("total"), read.total.text()},
                                   {QStringLiteral("categories"), QJsonArray::fromStringList(offered)}};
                if (budget)
                    answer.insert(QStringLiteral("budget"), *budget);
                return json(200, answer);
            }).then([promise](const PhoneReply &reply) {
                promise->addResult(reply);
                promise->finish();
            });
    });
    return answered;
}

QFuture<PhoneReply> PhoneApi::save(const QByteArray &keyHash, const PhoneRequest &request)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return ready(message(400, QStringLiteral("没有读懂发来的记录：请刷新页面再试。")));
    const QJsonObject body = document.object();
    // 16 to 64 characters of the base64url alphabet.
    static const QRegularExpression idShape(QStringLiteral("^[A-Za-z0-9_-]{16,64}$"));
    const std::optional<QString> saveId = textField(body, "saveId");
    if (!saveId || !idShape.match(*saveId).hasMatch())
        return ready(message(400, QStringLiteral("没有读懂发来的记录：请刷新页面再试。")));
    // A save id already answered gets the same reply again from memory, without touching the
    // store.
    if (const auto answered = m_answers.constFind(*saveId); answered != m_answers.cend())
        return ready(*answered);

    // Each missing or wrong value is said beside its field, with the quick entry's words.
    const std::optional<QString> item = textField(body, "item"), quantity = textField(body, "quantity"),
                                 price = textField(body, "price"), category = textField(body, "category"),
                                 note = textField(body, "note"), date = textField(body, "date");
    // A field of the wrong type rejects the whole body. Blank fields are reported one by one
    // below.
    if (!item || !quantity || !price || !category || !note || !date)
        return ready(message(400, QStringLiteral("没有读懂发来的记录：请刷新页面再试。")));
    QJsonObject errors;
    if (item->isEmpty())
        errors.insert(QStringLiteral("item"), Notices::ItemEmpty);
    if (quantity->isEmpty())
        errors.insert(QStringLiteral("quantity"), Notices::QuantityEmpty);
    // An empty price reports AmountEmpty rather than AmountNotNumber.
    const std::optional<double> amount = parseEnteredAmount(*price);
    if (price->isEmpty())
        errors.insert(QStringLiteral("price"), Notices::AmountEmpty);
    else if (!amount)
        errors.insert(QStringLiteral("price"), Notices::AmountNotNumber);
    const QDate day = QDate::fromString(*date, Qt::ISODate);
    // Dates before year 1 are refused as well.
    if (!day.isValid() || day.year() < 1)
        errors.insert(QStringLiteral("date"), QStringLiteral("日期不对：请选一个日期。"));
    if (!errors.isEmpty())
        return ready(json(422, {{QStringLiteral("message"), QStringLiteral("还没有保存：请补全标出的栏目。")},
                                {QStringLiteral("errors"), errors}}));

    Record record;
    record.item = *item;
    record.quantity = *quantity;
    // The parsed amount is turned into exact units before it is stored.
    record.amount = Amount::fromUnits(amountUnits(*amount));
    record.day = day;
    record.category = *category;
    record.note = *note;
    const QString id = *saveId;
    QFuture<Record> saved = m_ledger.store().start<Record>([record, id](LedgerStore &s) {
        Record landed = record;
        // The id kept in the same transaction: a phone sending it again after a lost answer adds nothing.
        s.write([&](WriteTx &tx) { landed.id = tx.addOnce(id, record); });
        return landed;
    });
    // Runs once the store has added the record, on this object's thread.
    return answerAfter<Record>(saved, this, [this, keyHash, id](const Record &landed) {
        const auto device = m_byKey.find(keyHash);
        if (device != m_byKey.end()) {
            // Kept for undo, newest last. A device removed in the meantime gets no undo entry.
            device->saved.append(landed);
            const PhoneDevice shown = device->shown;
            // Only the last-used column of this device's row is rewritten.
            writeDevices([shown](QList<QVariantList> &rows) {
                for (QVariantList &row : rows) {
                    if (row.value(0).toByteArray() == shown.keyHash)
                        row[3] = isoTime(shown.lastUsed);
                }
            });
            emit devicesChanged();
        }
        const PhoneReply reply = json(200, {{QStringLiteral("id"), landed.id},
                                            {QStringLiteral("date"), ledgerDateText(landed.day)},
                                            {QStringLiteral("message"), QStringLiteral("已保存：%1，编号 %2")
                                                                            .arg(describe(landed))
                                                                            .arg(landed.id)}});
        // Answers are kept in insertion order. Past AnswersKept the oldest is forgotten, and a
        // replay of that id goes to the store again.
        m_answers.insert(id, reply);
        m_answerOrder.append(id);
        if (m_answerOrder.size() > AnswersKept)
            m_answers.remove(m_answerOrder.takeFirst());
        return reply;
    });
}

QFuture<PhoneReply> PhoneApi::undo(const QByteArray &keyHash)
{
    // handle passes only the hash of a device it has just found, so operator[] finds an existing
    // entry.
    Device &device = m_byKey[keyHash];
    if (device.saved.isEmpty())
        return ready(message(409, QStringLiteral("没有可撤销的记录：撤销只针对这部手机这次保存的记录。")));
    // Taken off the list before the store answers, whatever the outcome.
    const Record last = device.saved.takeLast();
    QFuture<bool> removed = m_ledger.store().start<bool>([last](LedgerStore &s) {
        bool gone = false;
        // remove is given the record as it was saved. A false result is reported as changed or
        // deleted elsewhere.
        s.write([&](WriteTx &tx) { gone = tx.remove(last.id, &last); });
        return gone;
    });
    return answerAfter<bool>(removed, this, [last](const bool &gone) {
        if (!gone)
            return message(409, QStringLiteral("没有撤销：编号 %1 的记录（%2）已在别处被修改或删除，保持原样。")
                                    .arg(last.id)
                                    .arg(describe(last)));
        return json(200, {{QStringLiteral("id"), last.id},
                          {QStringLiteral("date"), ledgerDateText(last.day)},
                          {QStringLiteral("message"), QStringLiteral("已撤销：%1，编号 %2。").arg(describe(last)).arg(last.id)}});
    });
}

void PhoneApi::follow(const LedgerChange &change)
{
    if (!m_started)
        return;
    // Every device is dropped at once, then reloaded from the new ledger's side rows in the
    // background. Until that read lands, every phone is not paired.
    if (change.replaced()) {
        // Another ledger (a restore): its own phones, and none of this one's saves to take back.
        m_byKey.clear();
        emit devicesChanged();
        m_ledger.store().start<QList<SideRow>>([](LedgerStore &s) { return s.sideRows(Table); })
            .then(this, [this](QFuture<QList<SideRow>> read) {
                try {
                    takeDevices(read.result());
                } catch (const StoreError &error) {
                    emit failed(storeFailureText(error));
                } catch (...) {
                    emit failed(QStringLiteral("没能读出配对的手机：请关闭手机记账再开启。"));
                }
            });
    }
    // Changes gather in m_unread while a read runs and are read together afterwards.
    m_unread.merge(change);
    readSuggestions();
}

void PhoneApi::readSuggestions()
{
    // One read at a time; the finished handler calls back here for what came in meanwhile.
    if (m_reading.isRunning() || !m_started)
        return;
    // A whole read when one is forced, when the ledger was replaced, when all days changed, or
    // when more than DaysReadOneByOne days did.
    const bool whole = m_readWhole || m_unread.replaced() || m_unread.allDays || m_unread.days.size() > DaysReadOneByOne;
    if (!whole && m_unread.days.isEmpty())
        return;
    const WorkerLedger ledger(m_ledger);
    const QSet<QDate> days = m_unread.days;
    // The items latest on the changed days are taken now, from the current index, to be read
    // again.
    const QStringList items = whole ? QStringList() : m_index.latestOn(days);
    // Cleared before the read starts, so changes arriving during it gather afresh.
    m_unread = LedgerChange();
    m_readWhole = false;
    // The worker captures the WorkerLedger and copies of days and items, not this object.
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [ledger, whole, days, items] {
        return whole ? QuickEntryStore::readAll(ledger) : QuickEntryStore::readTouched(ledger, days, items);
    }));
}
