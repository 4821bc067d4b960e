/*
 * Reads which server ledger to open, from a `--ledger` argument or else the LEDGERINE_LEDGER
 * variable, and accepts it only if it parses as a server location with a valid URL; it also builds
 * the title text naming that ledger's member, host and database.
 */
#include "ui/start/LedgerChoice.h"

#include <QUrl>

std::optional<Location> chosenServerLedger(const QStringList &arguments, QString *refusal)
{
    QString chosen;
    const qsizetype at = arguments.indexOf(QStringLiteral("--ledger"));
    if (at >= 0)
        chosen = arguments.value(at + 1);
    else
        chosen = qEnvironmentVariable("LEDGERINE_LEDGER");
    // A `--ledger` with nothing after it gives an empty value and a refusal, while an empty or
    // unset variable quietly means the file ledger.
    if (chosen.trimmed().isEmpty()) {
        if (at >= 0 && refusal)
            *refusal = QStringLiteral("“--ledger”后面缺少家庭账本的地址（postgresql://成员@服务器/账本）。");
        return std::nullopt;
    }
    const Location location = Location::parse(chosen);
    if (location.kind != Location::Server || !QUrl(location.path).isValid()) {
        if (refusal)
            *refusal = QStringLiteral("“%1”不是家庭账本的地址。地址的样子是 postgresql://成员@服务器/账本；"
                                      "文件账本请在它所在的文件夹里启动本程序。")
                           .arg(chosen);
        return std::nullopt;
    }
    return location;
}

QString serverLedgerTitle(const Location &ledger)
{
    const QUrl url(ledger.path);
    // With no user name in the URL, the USER variable names the member.
    const QString member = url.userName().isEmpty() ? qEnvironmentVariable("USER") : url.userName();
    QString database = url.path();
    // The URL path "/family" becomes the database name "family".
    if (database.startsWith(u'/'))
        database.remove(0, 1);
    return QStringLiteral(" — 家庭账本 %1（%2 上，成员 %3）").arg(database, url.host().isEmpty() ? QStringLiteral("本机") : url.host(), member);
}
