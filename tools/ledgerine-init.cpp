// Makes a new ledger: qian.mdb in the current folder, or the schema in an
// empty server database; with --from, filled with another ledger's records and
// side tables (a family moving its file to a server, or a server ledger saved
// as a file). The program itself never creates or reshapes a ledger.
#include "store/api/LedgerStore.h"
#include "store/document/StoreFeatures.h"
#include "store/sqlite/NewLedger.h"
#include "store/api/StoreError.h"
#include "texts/StoreFailureText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "用法: ledgerine-init [--demo] [--from 账本]\n"
                 "      ledgerine-init --server postgresql://成员@主机/账本 [--from 账本文件]\n"
                 "  在当前文件夹中新建账本文件 qian.mdb；--demo 同时填入几个月的示例记录。\n"
                 "  --server  在一个空的服务器数据库里建立家庭账本（数据库里已有表时拒绝）。\n"
                 "  --from    把另一个账本的全部记录、预算、周期记账和账单导入记录原样复制进新账本，\n"
                 "            最后核对笔数和总额；不一致时新账本不保留任何内容。\n");
    return 2;
}

void say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool demo = arguments.removeAll(QStringLiteral("--demo")) > 0;
    QString server;
    QString from;
    for (const auto &[flag, value] : {std::pair{QStringLiteral("--server"), &server},
                                      std::pair{QStringLiteral("--from"), &from}}) {
        const int at = arguments.indexOf(flag);
        if (at < 0)
            continue;
        if (at + 1 >= arguments.size())
            return usage();
        *value = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    if (!arguments.isEmpty() || (demo && !from.isEmpty()) || (demo && !server.isEmpty()))
        return usage();
    if (!server.isEmpty() && Location::parse(server).kind != Location::Server) {
        std::fprintf(stderr, "ledgerine-init: --server 需要 postgresql:// 开头的地址。\n");
        return 2;
    }

    const Location target = server.isEmpty() ? Location::file(LedgerFileName) : Location::parse(server);
    const QString where = server.isEmpty()
        ? QDir::toNativeSeparators(QDir::current().absoluteFilePath(LedgerFileName))
        : target.shown();
    try {
        if (target.kind == Location::Server) {
            try {
                LedgerStore::create(target);
            } catch (const StoreError &failure) {
                if (failure.kind() != StoreError::Refused)
                    throw;
                throw StoreError(QStringLiteral("数据库 %1 不是空的（里面已经有表），没有改动它。"
                                                "家庭账本要建在一个新建的空数据库里。")
                                     .arg(where));
            }
        } else
            makeNewLedger(target.path, demo);
        if (from.isEmpty()) {
            say((demo ? QStringLiteral("已新建账本 %1，并填入了几个月的示例记录。") : QStringLiteral("已新建空账本 %1。"))
                    .arg(where));
            return 0;
        }
        try {
            const auto source = LedgerStore::open(Location::parse(from));
            const auto made = LedgerStore::open(target);
            const Totals copied = copyLedger(*source, *made);
            say(QStringLiteral("已新建账本 %1，并从 %2 复制了 %3 条记录，合计 %4，与原账本核对一致。")
                    .arg(where, Location::parse(from).shown())
                    .arg(copied.count)
                    .arg(copied.sum.text()));
        } catch (...) {
            // A file said not made is not left behind half made; a server ledger keeps only its empty schema.
            if (target.kind == Location::File)
                QFile::remove(target.path);
            throw;
        }
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "ledgerine-init: %s\n", storeFailureText(failure).toUtf8().constData());
        return 1;
    }
    return 0;
}
