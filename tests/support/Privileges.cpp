/*
 * Helpers for tests that need effects only root can set up. runCaseAsNobody reruns the current
 * test case as another user, in a copy of the test binary launched through setpriv, and reports
 * whether it ran and passed. SmallTempDisk mounts a small tmpfs and points TMPDIR at it while it
 * lives, undoing both in reverse order.
 */
#include "support/Privileges.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

CaseAsNobody runCaseAsNobody(const QString &binaryName, const QByteArray &passLine)
{
    CaseAsNobody result;
    QTemporaryDir bin;
    const QString copy = bin.filePath(binaryName);
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
        result.output = "the test binary could not be copied";
        return result;
    }
    // Opens the copy's folder to other users for reading and entering, so the unprivileged child
    // can reach and execute the binary.
    QFile::setPermissions(bin.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther);
    QProcess asUser;
    asUser.setProcessChannelMode(QProcess::MergedChannels);
    asUser.setWorkingDirectory(QDir::tempPath());
    asUser.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), copy,
                  QStringLiteral("%1:%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                                              QString::fromLatin1(QTest::currentDataTag()))});
    const bool finished = asUser.waitForFinished(120000);
    result.output = asUser.readAll();
    // A timeout, a crash or exit code 126 or 127 counts as not run, so callers can tell it apart
    // from a failed case.
    result.ran = finished && asUser.exitStatus() == QProcess::NormalExit && asUser.exitCode() != 127
        && asUser.exitCode() != 126;
    result.passed = result.ran && asUser.exitCode() == 0 && result.output.contains(passLine);
    return result;
}

SmallTempDisk::SmallTempDisk()
    : m_previousTemp(qgetenv("TMPDIR"))
{
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=2m", "tmpfs", m_mountPoint.path()});
    m_mounted = mount.waitForFinished() && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (m_mounted)
        qputenv("TMPDIR", QFile::encodeName(m_mountPoint.path()));
}

SmallTempDisk::~SmallTempDisk()
{
    if (!m_mounted)
        return;
    qputenv("TMPDIR", m_previousTemp);
    // TMPDIR is restored in the body, before unmounting; m_mountPoint is destroyed only
    // afterwards, so the folder is removed once nothing is mounted on it.
    QProcess::execute(QStringLiteral("umount"), {m_mountPoint.path()});
}
