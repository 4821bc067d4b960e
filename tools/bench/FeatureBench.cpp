#include "FeatureBench.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>

namespace FeatureBench {

namespace {

struct Entry {
    QString name;
    Run run;
};

std::vector<Entry> &registry()
{
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

Registration::Registration(const QString &name, Run run)
{
    registry().push_back({name, std::move(run)});
}

double Context::time(int runs, const std::function<void()> &work)
{
    work();
    std::vector<double> values;
    for (int run = 0; run < std::max(1, runs); ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        values.push_back(msSince(start));
    }
    return medianOf(values);
}

sqlite3 *Context::openRaw() const
{
    sqlite3 *db = nullptr;
    const QByteArray file = QDir(folder).filePath(QStringLiteral("qian.mdb")).toUtf8();
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}

void Context::closeRaw(sqlite3 *db)
{
    sqlite3_close(db);
}

std::optional<Context> Context::copyTo(const QString &folder, const QString &feature) const
{
    const QString ledger = QStringLiteral("qian.mdb");
    if (!QFile::copy(QDir(this->folder).filePath(ledger), QDir(folder).filePath(ledger))) {
        fail(feature + QStringLiteral(": 无法复制账本"));
        return std::nullopt;
    }
    Context copy = *this;
    copy.folder = folder;
    return copy;
}

void runAll(Context &context, const QString &only)
{
    for (const Entry &entry : registry()) {
        if (only.isEmpty() || only == entry.name)
            entry.run(context);
    }
}

QStringList names()
{
    QStringList result;
    for (const Entry &entry : registry())
        result.append(entry.name);
    return result;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

qint64 rawValue(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

} // namespace FeatureBench
