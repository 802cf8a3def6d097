#pragma once
// Every test process runs with its own HOME and XDG folders, made fresh and removed at its
// end, so no test reads or writes the user's settings, data or cache (Qt itself writes
// QtProject.conf under the configuration folder). A test that needs its own folders still
// sets them over these.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class TestHome {
public:
    TestHome()
    {
        if (!dir_.isValid())
            return;
        const struct {
            const char *variable;
            const char *folder;
        } folders[] = {{"HOME", "home"},
                       {"XDG_CONFIG_HOME", "home/.config"},
                       {"XDG_DATA_HOME", "home/.local/share"},
                       {"XDG_STATE_HOME", "home/.local/state"},
                       {"XDG_CACHE_HOME", "home/.cache"},
                       {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto &f : folders) {
            const QString path = dir_.filePath(QString::fromLatin1(f.folder));
            QDir().mkpath(path);
            qputenv(f.variable, QFile::encodeName(path));
        }
        // Qt wants the runtime folder to be the user's alone.
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir dir_;
};
