#pragma once

// The new windows' operations in ledgerine-bench: each feature adds one
// source file in tools/bench/ that registers its timings here, so features
// stay out of each other's way in the main bench file.
//
//   static FeatureBench::Registration quickEntry(QStringLiteral("quick entry"), [](FeatureBench::Context &bench) {
//       ... bench.time(...) ... bench.report({...});
//   });

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
struct sqlite3;

namespace FeatureBench {

// One row of the printed table and of the JSON "operations".
struct Figure {
    QString name;
    double ours = 0;       // ms, median
    double floor = 0;      // ms, median of the same work without the program's code (0: none)
    QString floorWhat;     // what the floor is ("raw SQLite", "sqlite3 shell .backup" ...)
    int runs = 0;
    QString answer;        // what the operation gave, checked against expected
    QString expected;
    bool ok = false;
};

struct Context {
    QString folder;        // the current folder, holding the bench's copy of qian.mdb
    qint64 records = 0;    // how many records it holds
    int runs = 15;         // timed runs per read
    int writeRuns = 30;    // timed runs per write
    QString month;         // "YYYY-MM" of the month questions
    QString day;           // "YYYY-MM-DD" of the day questions
    QString category;
    QString note;
    std::function<void(const Figure &)> report;
    std::function<void(const QString &)> fail;   // a wrong answer: the run fails

    // Median milliseconds of `runs` calls of `work` (after one untimed warm-up call).
    static double time(int runs, const std::function<void()> &work);
    // A raw connection of its own to the bench's ledger (read-write); close with closeRaw.
    sqlite3 *openRaw() const;
    static void closeRaw(sqlite3 *db);
    // A copy of the bench's ledger in `folder`, for a feature whose work changes it, so the
    // other features' answers stay right: the copy's context, or none (the run fails) when
    // the ledger cannot be copied.
    std::optional<Context> copyTo(const QString &folder, const QString &feature) const;
};

using Run = std::function<void(Context &)>;

struct Registration {
    Registration(const QString &name, Run run);
};

// Registered features in the order their files were linked; `only` picks one by name.
void runAll(Context &context, const QString &only = QString());
QStringList names();

// The longest the GUI thread stays away from its event loop while watched:
// a 1 ms heartbeat on that thread keeps the widest gap between its beats.
class StallWatch
{
public:
    StallWatch();
    ~StallWatch();
    // Forgets the gaps seen so far: the next operation is watched alone.
    void restart();
    // The widest gap in ms, the one still open included.
    double longestMs() const;

private:
    std::unique_ptr<QTimer> m_beat;
    std::chrono::steady_clock::time_point m_last;
    double m_longest = 0;
};

// A feature that measures the program started afresh registers a child
// process; `ledgerine-bench --feature-child NAME [arguments]` runs it.
using ChildMain = std::function<int(int argc, char *argv[])>;
struct ChildRegistration {
    ChildRegistration(const QString &name, ChildMain main);
};
// From main(): runs the child asked for by --feature-child; false when none is.
bool runChild(int argc, char *argv[], int &exitCode);
// `program` run in `folder` (offscreen): the JSON object it printed last, with its exit code
// as "exit"; empty when it had not finished after ten minutes.
QJsonObject runProgram(const QString &program, const QString &folder, const QStringList &arguments);
// This program as the child `name` in `folder`, as runProgram.
QJsonObject startChild(const QString &folder, const QString &name, const QStringList &arguments = {});

// Milliseconds since start, and the median of a set of timings.
double msSince(std::chrono::steady_clock::time_point start);
double medianOf(std::vector<double> values);

// The first column of the first row of `sql` as a whole number, -1 when there is none.
qint64 rawValue(sqlite3 *db, const char *sql);

} // namespace FeatureBench
