#pragma once
// A pseudo-terminal pair for serial tests: the program under test opens the device path (the
// slave side); the test's peer works on the master descriptor.

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

class PtyPair {
public:
    PtyPair()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        ok_ = openpty(&master_, &slave_, name, &raw, nullptr) == 0;
        path_ = QString::fromLatin1(name);
    }
    ~PtyPair()
    {
        if (ok_) {
            ::close(slave_);
            ::close(master_);
        }
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return ok_; }
    int master() const { return master_; }
    const QString &path() const { return path_; }

    // Reads what the program wrote until the line has been quiet for quiet_ms, or until
    // limit_ms passed; the peer side of a text exchange.
    std::string read_burst(int quiet_ms = 30, int limit_ms = 2000) const
    {
        std::string bytes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, bytes.empty() ? 10 : quiet_ms) <= 0) {
                if (!bytes.empty())
                    break;
                continue;
            }
            char buffer[512];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, std::size_t(n));
        }
        return bytes;
    }

    // Bytes the peer wrote that the program's side has not read from the terminal yet.
    int unread_by_program() const
    {
        int count = 0;
        return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    }

    void write(const std::string &bytes) const
    {
        if (!bytes.empty())
            (void)!::write(master_, bytes.data(), bytes.size());
    }

private:
    int master_ = -1;
    int slave_ = -1; // held open so the master never sees a hang-up between openings
    bool ok_ = false;
    QString path_;
};
