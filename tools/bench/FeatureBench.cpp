#include "FeatureBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <sqlite3.h>
#include <unistd.h>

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

std::map<QString, ChildMain> &children()
{
    static std::map<QString, ChildMain> entries;
    return entries;
}

const char *const ChildOption = "--feature-child";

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

StallWatch::StallWatch() : m_beat(std::make_unique<QTimer>())
{
    m_beat->setTimerType(Qt::PreciseTimer);
    m_beat->setInterval(1);
    QObject::connect(m_beat.get(), &QTimer::timeout, [this] {
        const auto now = std::chrono::steady_clock::now();
        m_longest = std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    });
    restart();
    m_beat->start();
}

StallWatch::~StallWatch() = default;

void StallWatch::restart()
{
    m_last = std::chrono::steady_clock::now();
    m_longest = 0;
}

double StallWatch::longestMs() const
{
    return std::max(m_longest, msSince(m_last));
}

ChildRegistration::ChildRegistration(const QString &name, ChildMain main)
{
    children()[name] = std::move(main);
}

bool runChild(int argc, char *argv[], int &exitCode)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], ChildOption) != 0)
            continue;
        const auto found = children().find(QString::fromUtf8(argv[i + 1]));
        if (found == children().end())
            return false;
        exitCode = found->second(argc, argv);
        return true;
    }
    return false;
}

QJsonObject runProgram(const QString &program, const QString &folder, const QStringList &arguments)
{
    QProcess child;
    child.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The ledgers the bench has just copied are written out first: the child's
    // own syncs would otherwise wait for them (the file system orders them).
    ::sync();
    child.start(program, arguments);
    if (!child.waitForFinished(600000)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    QJsonObject out = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed().split('\n').last()).object();
    out[QStringLiteral("exit")] = child.exitCode();
    return out;
}

QJsonObject startChild(const QString &folder, const QString &name, const QStringList &arguments)
{
    return runProgram(QCoreApplication::applicationFilePath(), folder,
                      QStringList{QString::fromLatin1(ChildOption), name} + arguments);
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
