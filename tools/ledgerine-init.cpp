// Makes a new ledger, qian.mdb, in the current folder: the program itself
// never creates or reshapes its file.
#include "store/document/StoreFeatures.h"
#include "store/sqlite/NewLedger.h"
#include "store/api/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool demo = arguments.contains(QStringLiteral("--demo"));
    if (arguments.size() > (demo ? 1 : 0)) {
        std::fprintf(stderr, "用法: ledgerine-init [--demo]\n"
                             "  在当前文件夹中新建账本文件 qian.mdb；--demo 同时填入几个月的示例记录。\n");
        return 2;
    }
    const QString file = LedgerFileName;
    const QString where = QDir::toNativeSeparators(QDir::current().absoluteFilePath(file));
    try {
        makeNewLedger(file, demo);
    } catch (const StoreError &failure) {
        std::fprintf(stderr, "ledgerine-init: %s\n", failure.what());
        return 1;
    }
    std::printf(demo ? "已新建账本 %s，并填入了几个月的示例记录。\n" : "已新建空账本 %s。\n",
                where.toUtf8().constData());
    return 0;
}
