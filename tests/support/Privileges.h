#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Root writes whatever the permissions say: a case about a read-only file runs again as the
// user nobody, in a copy of the test binary that user can execute.
struct CaseAsNobody {
    bool ran = false;        // false: setpriv could not run it here (output says why)
    bool passed = false;     // the child printed passLine and ended well
    QByteArray output;
};
CaseAsNobody runCaseAsNobody(const QString &binaryName, const QByteArray &passLine);

// A real 2 MB disk (tmpfs) that TMPDIR points at while this lives, where root can mount one.
class SmallTempDisk
{
public:
    SmallTempDisk();
    ~SmallTempDisk();
    SmallTempDisk(const SmallTempDisk &) = delete;
    SmallTempDisk &operator=(const SmallTempDisk &) = delete;
    bool mounted() const { return m_mounted; }
    QString path() const { return m_mountPoint.path(); }

private:
    QTemporaryDir m_mountPoint;
    QByteArray m_previousTemp;
    bool m_mounted = false;
};
