#pragma once
// A test that runs the real meterbench program to its end, with its settings and journal in a
// temporary folder and Qt's offscreen platform, and keeps what it printed.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class MeterbenchRun : public ::testing::Test {
protected:
    // Runs meterbench with the arguments; returns the exit code (-1 when it did not end in time).
    int run(const QStringList &arguments, int timeout_ms = 60000)
    {
        EXPECT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path());
        env.insert("XDG_STATE_HOME", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        if (!working_directory.isEmpty())
            p.setWorkingDirectory(working_directory);
        p.start(METERBENCH_PATH, arguments);
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        out = QString::fromUtf8(p.readAllStandardOutput());
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString working_directory; // the program's current folder; empty: the test's
    QString out, err;
};
