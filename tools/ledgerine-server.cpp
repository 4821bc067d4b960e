// A household's server for its family ledger in one command: made, started,
// stopped, members added and removed, backed up (store/household).
#include "store/api/StoreError.h"
#include "store/document/StoreFeatures.h"
#include "store/household/HouseholdServer.h"
#include "texts/StoreFailureText.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <cstdio>

namespace {

// Prints the help, with the default folder filled in, to stderr and returns 2, which main hands
// straight back; usage mistakes therefore exit with 2, store failures with 1 and a stopped server
// under status with 3.
int usage()
{
    std::fprintf(stderr,
                 "用法: ledgerine-server 命令 [--dir 文件夹]\n"
                 "  init [--listen 地址] [--port 端口] [--timer]\n"
                 "                       在文件夹里建立家庭账本服务器（默认监听本机在家庭网络中的地址，端口 5432）；\n"
                 "                       --timer 同时写好每天备份一次的 systemd 用户定时器\n"
                 "  start | stop | status 启动、停止、查看服务器\n"
                 "  add-member 名字       开一位成员，打印他的密码和要粘贴进“打开家庭账本”的地址\n"
                 "  remove-member 名字    立刻去掉一位成员（他已打开的连接也断开）\n"
                 "  backup               把账本存成 backups/qian-日期.mdb，保留最近 14 天的\n"
                 "  --dir 默认是 %s\n",
                 QDir::toNativeSeparators(HouseholdServer::defaultFolder()).toUtf8().constData());
    return 2;
}

// Writes each line to stdout with its own newline; the HouseholdServer calls return their report
// as such a list of lines.
void say(const QStringList &lines)
{
    for (const QString &line : lines) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
}

// The machine's address on a home network (a private IPv4 one), else this machine only.
QString homeAddress()
{
    for (const QNetworkInterface &face : QNetworkInterface::allInterfaces()) {
        if (!face.flags().testFlag(QNetworkInterface::IsUp) || !face.flags().testFlag(QNetworkInterface::IsRunning)
            || face.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : face.addressEntries()) {
            const QHostAddress address = entry.ip();
            for (const char *home : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}) {
                if (address.protocol() == QHostAddress::IPv4Protocol
                    && address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(home))))
                    return address.toString();
            }
        }
    }
    // Reached when no interface carries such an address (for example only public or IPv6 ones), so
    // the server is reachable from this machine alone.
    return QStringLiteral("localhost");
}

// Takes "--flag value" out of the arguments; false when the value is missing.
bool take(QStringList &arguments, const QString &flag, QString *value)
{
    // Only the first occurrence is taken: for ["start", "--dir", "a", "--dir", "b"] the second
    // pair stays behind and the argument-count check in main then rejects the line.
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0)
        return true;
    if (at + 1 >= arguments.size())
        return false;
    *value = arguments.at(at + 1);
    // Flag and value both leave the list, so what remains is the command and, for member commands,
    // the name.
    arguments.remove(at, 2);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QCoreApplication app(argc, argv);
    // The program's own data folder (the certificates and the members' password file live there too).
    QCoreApplication::setApplicationName(QStringLiteral("Ledgerine"));
    QStringList arguments = app.arguments().mid(1);
    QString folder = HouseholdServer::defaultFolder();
    QString listen;
    QString port = QStringLiteral("5432");
    // Flags are taken before the command, so they may stand anywhere on the line; if nothing is
    // left afterwards there is no command and the help is shown.
    if (!take(arguments, QStringLiteral("--dir"), &folder) || !take(arguments, QStringLiteral("--listen"), &listen)
        || !take(arguments, QStringLiteral("--port"), &port) || arguments.isEmpty())
        return usage();
    // --timer is pulled out wherever it stands; whether it is allowed is decided only after the
    // command is known.
    const bool timer = arguments.removeAll(QStringLiteral("--timer")) > 0;
    const QString command = arguments.takeFirst();
    const bool forInit = command == QLatin1String("init");
    const bool named = command == QLatin1String("add-member") || command == QLatin1String("remove-member");
    // add-member and remove-member need exactly one leftover word, the name; every other command
    // needs none, and --timer or --listen with anything but init is refused.
    if ((named ? arguments.size() != 1 : !arguments.isEmpty()) || (!forInit && (timer || !listen.isEmpty())))
        return usage();

    try {
        if (forInit) {
            bool number = false;
            // Only init uses the port, so a bad --port given with another command passes
            // unnoticed; here only "is it a number" is checked, e.g. "54a2" is refused.
            const int portNumber = port.toInt(&number);
            if (!number)
                throw StoreError(QStringLiteral("端口“%1”不是一个数。").arg(port));
            if (listen.isEmpty()) {
                // The chosen address is announced before init runs, with a note when it fell back
                // to localhost.
                listen = homeAddress();
                say({QStringLiteral("没有给 --listen：只监听 %1（%2）。")
                         .arg(listen, listen == QLatin1String("localhost") ? QStringLiteral("这台机器没有家庭网络地址，只有本机能连")
                                                                           : QStringLiteral("本机在家庭网络中的地址"))});
            }
            say(HouseholdServer::init(folder, listen, portNumber));
            if (timer) {
                // The user's systemd unit folder under the config location; this program's own
                // path goes with it, for the daily backup the help text describes.
                const QString units = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                    + QStringLiteral("/systemd/user");
                say(HouseholdServer::installTimer(folder, QCoreApplication::applicationFilePath(), units));
            }
        } else if (command == QLatin1String("start")) {
            say(HouseholdServer::start(folder));
        } else if (command == QLatin1String("stop")) {
            say(HouseholdServer::stop(folder));
        } else if (command == QLatin1String("status")) {
            const HouseholdServer::Status status = HouseholdServer::status(folder);
            say(status.lines);
            // Exit status 0 when running and 3 when not, so scripts can test the server without
            // reading the text.
            return status.running ? 0 : 3;
        } else if (command == QLatin1String("add-member")) {
            // arguments.first() is the member's name; the count check above guarantees exactly one
            // word is there.
            const HouseholdServer::NewMember member = HouseholdServer::addMember(folder, arguments.first());
            say({QStringLiteral("已开好成员 %1。把下面两行交给他（密码只显示这一次）：").arg(arguments.first()),
                 QStringLiteral("地址：%1").arg(member.line), QStringLiteral("密码：%1").arg(member.password)});
        } else if (command == QLatin1String("remove-member")) {
            HouseholdServer::removeMember(folder, arguments.first());
            say({QStringLiteral("已去掉成员 %1，他已打开的连接也都断开了。").arg(arguments.first())});
        } else if (command == QLatin1String("backup")) {
            // Today's date goes into the copy's name; the returned path is printed in native form.
            say({QStringLiteral("已备份到 %1。")
                     .arg(QDir::toNativeSeparators(HouseholdServer::backup(folder, QDate::currentDate())))});
        } else {
            return usage();
        }
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "ledgerine-server: %s\n", storeFailureText(failure).toUtf8().constData());
        // The server's or a tool's own words, after ours, for whoever looks further.
        if (!failure.message().isEmpty() && !failure.detail().isEmpty())
            std::fprintf(stderr, "%s\n", failure.detail().toUtf8().constData());
        // Every StoreError ends here with exit status 1, after its text has been printed.
        return 1;
    }
    return 0;
}
