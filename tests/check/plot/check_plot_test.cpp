// The check's pictures of a fixture job: one valid PNG per PID with buffers or
// PCRs, of the size its panels need, with the levels and limits drawn.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <string>
#include <vector>

#include "check/plot/check_plot.h"
#include "check/plot/check_plot_writer.h"
#include "check/ts_check.h"
#include "console/probe/check_command.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

std::string muxSampleLikeJob(const TempDir& dir)
{
    const std::string config =
        "Transport*\nFile = " + dir.file("out.ts") + "\nRate = 2000000\n\nProgram1*\nPMTPID = 0x1e0\n\n"
        "Video1$\nFile = " + testsupport::dataPath("video/mpeg2_interlaced.m2v") +
        "\nPID = 0x1e1\nPESalign = yes\n\nAudio1$\nFile = " + testsupport::dataPath("audio/ac3_48k_192k.ac3") +
        "\nPID = 0x1e2\nATSCbuf = yes\n";
    testsupport::writeFile(dir.file("job.cfg"), config);
    const auto r = testsupport::runCommand(testsupport::shellQuote(QUARVEL_BIN) + " job.cfg",
                                           dir.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir.file("out.ts");
}

// Pixels of a colour family: red for limits, blue for levels.
int countPixels(const QImage& image, bool red)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (red ? (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    : (c.blue() > 150 && c.red() < 90 && c.green() < 130))
                ++n;
        }
    return n;
}

TEST(CheckPlots, OnePictureForEachPidWithItsLevelsAndLimits)
{
    TempDir dir;
    CheckOptions options;
    options.file = muxSampleLikeJob(dir);
    const CheckReport report = checkTransportStream(options);
    ASSERT_EQ(report.status, CheckStatus::Pass);
    std::string error;
    ASSERT_EQ(writeCheckPlots(report, dir.file("plots"), &error), 0) << error;

    struct Expected {
        const char* file;
        int panels;  // buffers, and the PCR deviation for the PCR's PID
    };
    const Expected expected[] = {{"pid_0x01E1.png", 4}, {"pid_0x01E2.png", 2}};
    const QStringList written = QDir(QString::fromStdString(dir.file("plots"))).entryList(QDir::Files);
    EXPECT_EQ(written.size(), 2) << written.join(' ').toStdString();
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        const QString path = QString::fromStdString(dir.file("plots/") + e.file);
        const auto bytes = testsupport::readFile(path.toStdString());
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 1200);
        EXPECT_EQ(image.height(), 260 * e.panels);
        EXPECT_GT(countPixels(image, true), 300 * e.panels);  // a dashed limit per panel
        EXPECT_GT(countPixels(image, false), 100 * e.panels);  // a level per panel
    }
}

TEST(CheckPlots, TheCommandLineWritesThemAndReportsWhatItCannotWrite)
{
    TempDir dir;
    std::string ts = muxSampleLikeJob(dir);
    std::string plots = dir.file("from the command line");
    std::string check = "--check", plot = "--plot";
    std::vector<char*> argv = {check.data(), ts.data(), plot.data(), plots.data()};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(checkPlotWriter(), &writeCheckPlots);  // what a Qt build links
    EXPECT_EQ(runCheckCommand(4, argv.data(), out, err, checkPlotWriter()), 0);
    EXPECT_EQ(QDir(QString::fromStdString(plots)).entryList(QDir::Files).size(), 2);

    // A plain file stands where the directory should be.
    testsupport::writeFile(dir.file("taken"), "x");
    std::string taken = dir.file("taken");
    argv[3] = taken.data();
    EXPECT_EQ(runCheckCommand(4, argv.data(), out, err, writeCheckPlots), 2);
    std::rewind(err);
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
    EXPECT_NE(std::string(text, n).find("plots not written: cannot create"), std::string::npos);
    std::fclose(out);
    std::fclose(err);
}

// A report made in the test: one PID whose TB never fills and whose PCR
// deviation has one outlier of 3 ms among values of a few ns.
CheckReport madeReport()
{
    CheckReport r;
    r.status = CheckStatus::Pass;
    r.duration = 10.0;
    PidReport p;
    p.pid = 0x101;
    p.kind = "video";
    p.hasPcr = true;
    for (int i = 0; i < 100; ++i)
        p.pcr.deviationNs.add(i * 0.1, i == 50 ? 3e6 : (i % 7) - 3.0);
    p.pcr.largestDeviationNs = 3e6;
    BufferReport tb;
    tb.name = "TB";
    tb.size = 512;
    for (int i = 0; i < 100; ++i)
        tb.fill.add(i * 0.1, 0.0);
    p.buffers.push_back(tb);
    r.pids.push_back(p);
    return r;
}

// Rows holding a red dashed line: more than a third of the width red.
std::vector<int> limitRows(const QImage& image, int top, int bottom)
{
    std::vector<int> rows;
    for (int y = top; y < bottom; ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
        if (n > image.width() / 3 && (rows.empty() || y > rows.back() + 2))
            rows.push_back(y);
    }
    return rows;
}

TEST(CheckPlots, SizedForTheWindowAndItsPixelRatio)
{
    TempDir dir;
    const CheckReport r = madeReport();
    std::string error;
    ASSERT_EQ(writeCheckPlotsSized(r, dir.file("p"), &error, CheckPlotSize{900, 1.5}), 0) << error;
    const QImage image(QString::fromStdString(dir.file("p/pid_0x0101.png")));
    EXPECT_EQ(image.width(), 1350);
    EXPECT_EQ(image.height(), 780);  // two panels of 260 at 1.5
}

TEST(CheckPlots, LimitsStayInSightBesideAnOutlierAndAnEmptyBufferIsALine)
{
    TempDir dir;
    const CheckReport r = madeReport();
    std::string error;
    ASSERT_EQ(writeCheckPlots(r, dir.file("p"), &error), 0) << error;
    const QImage image(QString::fromStdString(dir.file("p/pid_0x0101.png")));
    ASSERT_EQ(image.height(), 520);
    // The PCR panel (the second): +-500 ns lie apart although the outlier
    // is 6000 times larger; a linear axis would put them within a pixel.
    const std::vector<int> rows = limitRows(image, 260 + 44, 520 - 44);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[1] - rows[0], 20);
    // The TB panel: its level of 0 is drawn, above the frame's bottom.
    EXPECT_GT(countPixels(image.copy(0, 44, image.width(), 260 - 44 - 44 - 2), false), 500);
}

}  // namespace
