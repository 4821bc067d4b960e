/*
 * Prepares household server addresses for connecting. verified compares the certificate a server
 * shows with the fingerprint pasted in its address, keeps that certificate and rewrites the
 * address to require it. withKeptPassword moves a typed password out of the address into a private
 * password file. Both write through writePrivate and report failures by throwing StoreError with a
 * kind for each failure.
 */
#include "ui/family/HouseholdJoin.h"

#include "web/ServerCertificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace HouseholdJoin {
namespace {

const QString FingerprintKey = QStringLiteral("fingerprint");
constexpr int DefaultPort = 5432;

[[noreturn]] void refuse(const QString &text, StoreError::Kind kind)
{
    throw StoreError(text, kind);
}

void writePrivate(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes beside the target and replaces it only on commit, so a failed write leaves
    // the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        refuse(QStringLiteral("无法写入 %1。请检查程序数据文件夹的权限。").arg(QDir::toNativeSeparators(path)), StoreError::Other);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    if (!file.commit())
        refuse(QStringLiteral("无法写入 %1。请检查磁盘空间。").arg(QDir::toNativeSeparators(path)), StoreError::Full);
}

// A field of a libpq password file: ":" and "\" escaped.
QByteArray passField(const QString &text)
{
    QByteArray field = text.toUtf8();
    // Backslashes are doubled before colons are escaped, so the backslash added for a colon is not
    // doubled again.
    field.replace('\\', "\\\\");
    field.replace(':', "\\:");
    return field;
}

} // namespace

QString passwordFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/household.pgpass");
}

QString certificateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/certificates");
}

Location verified(const Location &pasted, int timeoutMs)
{
    QUrl url(pasted.path);
    QUrlQuery query(url);
    // An address without a fingerprint goes back unchanged, and no certificate is fetched.
    if (!query.hasQueryItem(FingerprintKey))
        return pasted;
    static const QRegularExpression shape(QStringLiteral("^sha256:([0-9A-F]{2}:){31}[0-9A-F]{2}$"));
    // Hex digits and the prefix are brought to one case, so a lowercase paste still fits the shape
    // of sha256: followed by 32 colon-separated hex pairs.
    const QString expected = query.queryItemValue(FingerprintKey).toUpper().replace(QStringLiteral("SHA256:"), QStringLiteral("sha256:"));
    if (!shape.match(expected).hasMatch() || url.host().isEmpty())
        refuse(QStringLiteral("地址里的证书指纹不完整或有误。请把管理家庭账本服务器的家人给的那一行完整地粘贴进来。"),
               StoreError::Refused);
    const int port = url.port(DefaultPort);
    const ServerCertificate shown = ServerCertificate::fetch(url.host(), quint16(port), timeoutMs);
    if (!shown.failure.isEmpty())
        refuse(shown.failure, StoreError::Lost);
    if (shown.fingerprint != expected)
        refuse(QStringLiteral("%1:%2 上的服务器出示的证书与地址里的指纹不符，没有向它发送任何东西（也没有发送密码）。"
                              "可能有人在冒充你家的账本服务器，也可能服务器被重新建立过。"
                              "请问管理家庭账本服务器的家人：核对后要一行新的地址再打开。")
                   .arg(url.host())
                   .arg(port),
               StoreError::Denied);
    // One certificate per server: a server set up again replaces its old one once its new line is pasted.
    const QString kept = certificateFolder() + QStringLiteral("/%1_%2.pem").arg(QString(url.host()).replace(u':', u'_')).arg(port);
    writePrivate(kept, shown.pem);
    query.removeAllQueryItems(FingerprintKey);
    // Any sslmode and sslrootcert already in the address are dropped, so only verify-ca and the
    // kept certificate remain.
    query.removeAllQueryItems(QStringLiteral("sslmode"));
    query.removeAllQueryItems(QStringLiteral("sslrootcert"));
    query.addQueryItem(QStringLiteral("sslmode"), QStringLiteral("verify-ca"));
    query.addQueryItem(QStringLiteral("sslrootcert"), kept);
    url.setQuery(query);
    return {Location::Server, url.toString()};
}

Location withKeptPassword(const Location &ledger, const QString &password)
{
    QUrl url(ledger.path);
    QString database = url.path();
    if (database.startsWith(u'/'))
        database.remove(0, 1);
    // A missing user name falls back to the USER environment variable, and a missing host to
    // localhost.
    const QString user = url.userName().isEmpty() ? qEnvironmentVariable("USER") : url.userName();
    // For host h, port 5432, database ledger and user ann, the key is h:5432:ledger:ann:, and its
    // trailing colon keeps a line for database ledger2 from matching.
    const QByteArray key = passField(url.host().isEmpty() ? QStringLiteral("localhost") : url.host()) + ':'
        + QByteArray::number(url.port(DefaultPort)) + ':' + passField(database) + ':' + passField(user) + ':';
    // The other addresses' lines stay; this address's password is the one just typed.
    QByteArray lines;
    QFile current(passwordFile());
    // A password file that cannot be opened, as on first use, counts as empty; blank lines are
    // dropped.
    if (current.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : current.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith(key))
                lines += line + '\n';
        }
    }
    writePrivate(passwordFile(), lines + key + passField(password) + '\n');
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("passfile"));
    query.addQueryItem(QStringLiteral("passfile"), passwordFile());
    url.setQuery(query);
    // The password leaves the address, which now names the file through passfile instead.
    url.setPassword(QString());
    return {Location::Server, url.toString()};
}

} // namespace HouseholdJoin
