// Help > Contents shows the manual; Update Firmware checks a HEX file, says what it holds and
// that it cannot be loaded, sends nothing to the meters, and the bench goes on measuring.
#include "app/help_window.h"
#include "bench_window_fixture.h"

#include <QAction>
#include <QFile>
#include <QMessageBox>
#include <QTextBrowser>

namespace {

// A HEX file of 12 480 bytes from address 0, 16 bytes per record.
QByteArray firmware_text()
{
    QByteArray text;
    for (unsigned address = 0; address < 12480; address += 16) {
        QByteArray bytes;
        bytes.append(char(16));
        bytes.append(char(address >> 8));
        bytes.append(char(address & 0xFF));
        bytes.append(char(0));
        bytes.append(QByteArray(16, char(address & 0x7F)));
        unsigned sum = 0;
        for (char c : bytes)
            sum += static_cast<unsigned char>(c);
        bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        text += ':' + bytes.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

} // namespace

TEST_F(BenchWindowTest, HelpContentsShowsTheManual)
{
    ASSERT_FALSE(find_manual_file().isEmpty());
    auto *contents = window->findChild<QAction *>(QStringLiteral("ac_help_contents"));
    ASSERT_NE(contents, nullptr);
    EXPECT_TRUE(contents->isEnabled());
    contents->trigger();
    ASSERT_NE(window->help_window(), nullptr);
    const QString text = window->help_window()->tb_manual->toPlainText();
    for (const char *section : {"First start", "Sweeps", "Troubleshooting", "ModemManager"})
        EXPECT_TRUE(text.contains(QLatin1String(section))) << section;
    EXPECT_TRUE(window->help_window()->isVisible());
}

TEST_F(BenchWindowTest, FirmwareFileIsCheckedAndNothingReachesTheMeters)
{
    start_measuring();
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("fw.HEX"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(firmware_text());
    file.close();

    window->request_firmware_check(good);
    tick(); // the measuring tick ends in the firmware state
    ASSERT_EQ(window->state(), BenchState::firmware_update);
    const std::uint64_t commands_before = bench.meters()[0]->command_count();
    tick(); // the firmware tick: the check, the message, no meter traffic
    EXPECT_EQ(bench.meters()[0]->command_count(), commands_before);
    EXPECT_EQ(window->firmware_message(),
              QStringLiteral("fw.HEX: 12 480 bytes at 0x0000-0x30BF, checksums correct. "
                             "This version cannot load firmware into the meter."));
    auto *box = window->findChild<QMessageBox *>(QStringLiteral("firmware_message"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), window->firmware_message());
    box->close();
    EXPECT_EQ(window->state(), BenchState::searching);
    EXPECT_TRUE(tick_until([this] { return window->state() == BenchState::measuring; }, 5));
    EXPECT_EQ(window->panel_count(), 1);

    // A damaged file is refused with the line it breaks on.
    QByteArray damaged = firmware_text();
    damaged[30 * 2] = 'G'; // a non-hex digit on line 2
    const QString bad = dir.filePath(QStringLiteral("bad.HEX"));
    QFile bad_file(bad);
    ASSERT_TRUE(bad_file.open(QIODevice::WriteOnly));
    bad_file.write(damaged);
    bad_file.close();
    window->request_firmware_check(bad);
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::firmware_update; }, 3));
    tick();
    EXPECT_TRUE(window->firmware_message().startsWith(QLatin1String("bad.HEX is not a firmware file. Line 2:")))
        << window->firmware_message().toStdString();
    EXPECT_FALSE(window->firmware_message().contains(QLatin1String("checksums correct")));
}
