// The Demux window on the offscreen platform: listings, hex display, the
// action button, drops, refusals, the demultiplexing action and the check.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "gui/common/app_prefs.h"
#include "gui/demux/check_dialog.h"
#include "gui/demux/demux_window.h"
#include "gui/demux/identified_kind.h"
#include "probe/identify.h"
#include "tests/support/stream_builder.h"

namespace {

// Drives a DemuxWindow over sample files and streams built in memory, finding its widgets by
// object name and comparing their text, the written files and the log signal. inspectFile() comes
// first and fills the tree; selecting a stream then allows demuxTo(), and a transport stream
// allows checkFile(), which gives a CheckDialog or null. Message boxes and dialogs run their own
// event loop inside the call that opens them, so a BoxAnswer or a zero timer has to be set up
// before that call. The preferences are shared by all tests, and those that turn showHex off turn
// it on again at their end.
QString fixture(const QString& name)
{
    return QStringLiteral(TEST_DATA_DIR "/identify/") + name;
}

// A file that cannot be opened reads as an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tree flattened: one line per entry, indented by depth, with its columns.
QStringList treeLines(const QTreeWidget* tree)
{
    // A std::function is used because the lambda has to call itself by name. A stream below a
    // program is at depth 2 and becomes "    MPEG-2 Video | 0x100".
    QStringList lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        QString line = QString(depth * 2, QLatin1Char(' ')) + item->text(0);
        // The separator is written for empty columns too, so a root line ends in " | " and the
        // expected lists must carry it.
        for (int c = 1; c < tree->columnCount(); ++c)
            line += QStringLiteral(" | ") + item->text(c);
        lines << line;
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

// The window's widgets, by their object names.
template <typename Widget>
Widget* part(const QWidget& w, const char* name)
{
    // Type and name must both match, and the search covers nested children. Without a match the
    // result is null, so a renamed widget shows up at its first use.
    return w.findChild<Widget*>(QLatin1String(name));
}

// The length of the list matters as much as its words, as it shows whether the substream column is
// present.
QStringList headers(const QTreeWidget* tree)
{
    QStringList h;
    for (int c = 0; c < tree->columnCount(); ++c)
        h << tree->headerItem()->text(c);
    return h;
}

// Answers the next modal message box with OK, keeping its text.
class BoxAnswer : public QObject {
public:
    // The call under test is blocked while its box is open, but the box's event loop still serves
    // timers. This one looks every 5 ms, so the object must exist before the call that raises the
    // box.
    BoxAnswer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // With no modal window yet, or one of another type, the timer keeps running and looks
            // again.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The contents are copied before accept(), since the box may be destroyed as soon as
            // the blocked call goes on.
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
            // One box is answered per object; a second one needs a new BoxAnswer.
            timer.stop();
        });
        timer.start(5);
    }
    QTimer timer;
    QString title;
    QString text;
    // This value and the empty strings remain if no box ever appeared, so the comparisons fail in
    // that case.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// A short write counts as failure. The file is closed on return, so the bytes are there for the
// window to read.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A stream the check finds no fault in: at 1504000 bit/s one packet lasts
// 1 ms, so the PCR of packet i is i * 27000 on its line exactly. PCRs every
// 20 ms on a PID of their own, PAT and PMT every 100 ms, null packets between.
QByteArray soundStream()
{
    using namespace identtest;
    constexpr int kPmtPid = 0x100;
    constexpr int kPcrPid = 0x1FF;
    Bytes ts;
    // PAT and PMT each have their own counter, because continuity is counted per PID. Four packets
    // of each are sent, so the counters run from 0 to 3 and do not wrap.
    int patCc = 0;
    int pmtCc = 0;
    for (int i = 0; i < 400; ++i) {
        // Packets 0, 20, 40 and so on carry a PCR; packet 20 has 540000 ticks, which is 20 ms at
        // 27 MHz. The adaptation field of 183 bytes, its length byte and the 4-byte header fill
        // all 188 bytes, leaving no payload. The tables fall on remainders 1 and 2 and never
        // compete for these places.
        if (i % 20 == 0)
            append(ts, tsPacket(kPcrPid, {}, {.adaptationLength = 183, .payload = false, .pcr = i * 27000LL}));
        else if (i % 100 == 1)
            append(ts, tsPacket(0, psiPayload(section(0, patBody({{1, kPmtPid}}))),
                                {.unitStart = true, .cc = patCc++}));
        else if (i % 100 == 2)
            append(ts, tsPacket(kPmtPid, psiPayload(section(2, pmtBody(1, kPcrPid, {}))),
                                {.unitStart = true, .cc = pmtCc++}));
        else
            append(ts, tsPacket(0x1FFF, {}));
    }
    return QByteArray(reinterpret_cast<const char*>(ts.data()), static_cast<qsizetype>(ts.size()));
}

// sendEvent() delivers at once, so the drop has been handled when this returns. The event only
// borrows the data, which the caller still has to free.
void dropOn(DemuxWindow& w, QMimeData* data)
{
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
}

}  // namespace

class DemuxWindowTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the tests. A slot whose name ends in _data fills the table for
    // the slot of the same name, which then runs once per row.
    void initTestCase();
    void lists_data();
    void lists();
    void hexDisplay_data();
    void hexDisplay();
    void actionButtonFollowsSelection();
    void programZeroIsListed();
    void drops_data();
    void drops();
    void refusalsKeepTheListing_data();
    void refusalsKeepTheListing();
    void demuxWritesTheStream_data();
    void demuxWritesTheStream();
    void cancelRemovesThePartialFile();
    void proposedNameIsNew();
    void detailsOfTheSelection();
    void identificationCodesAreSorted();
    void closeOnlyHides();
    void checkButtonFollowsTheFile_data();
    void checkButtonFollowsTheFile();
    void checkShowsReportAndPlots_data();
    void checkShowsReportAndPlots();
    void cancelShowsNoReport();
    void checkOfAVanishedFileIsRefused();

private:
    // Holds the settings written during the run and is removed together with the test object.
    QTemporaryDir settings_;
};

// Redirects the settings to a temporary folder before the first window is made, so that the user's
// own are neither read nor changed.
void DemuxWindowTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings_.path()));
    // setPath() affects only QSettings objects created later, and each format has a path of its
    // own, so both are set here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    appPrefs() = AppPrefs();
}

// The second column is called PID for transport streams and stream_id for the other multiplexes.
// In a transport stream the entries are grouped under their programs; elsewhere they hang directly
// below the root.
void DemuxWindowTest::lists_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("transport") << "ts_m2v_mp2.ts" << QStringList{"Type", "PID"}
                               << QStringList{"MPEG-2 Transport Stream | ",
                                              "  Program Number 1 | ",
                                              "    MPEG-2 Video | 0x100",
                                              "    MPEG Layer II Audio | 0x101"};
    QTest::newRow("two programs") << "ts_two_programs.ts" << QStringList{"Type", "PID"}
                                  << QStringList{"MPEG-2 Transport Stream | ",
                                                 "  Program Number 1 | ",
                                                 "    MPEG-1 Video | 0x100",
                                                 "    Dolby AC-3 Audio | 0x101",
                                                 "  Program Number 2 | ",
                                                 "    AAC | 0x102",  // ADTS with ID bit 0: no name
                                                 "    MPEG Layer III Audio | 0x103"};
    QTest::newRow("SMPTE 302M") << "ts_s302m.ts" << QStringList{"Type", "PID"}
                                << QStringList{"MPEG-2 Transport Stream | ",
                                               "  Program Number 1 | ",
                                               "    MPEG-2 Video | 0x1e1",
                                               "    SMPTE 302M | 0x1e2"};
    QTest::newRow("system") << "mpeg1_system.mpg" << QStringList{"Type", "stream_id"}
                            << QStringList{"MPEG-1 System Stream | ",
                                           "  MPEG-1 Video | 0xe0",
                                           "  MPEG Layer II Audio | 0xc0"};
    QTest::newRow("program") << "ps_m2v_mp2.mpg" << QStringList{"Type", "stream_id"}
                             << QStringList{"MPEG-2 Program Stream | ",
                                            "  MPEG-2 Video | 0xe0",
                                            "  MPEG Layer II Audio | 0xc0"};
    QTest::newRow("AC-3 substreams")
        << "ps_dvd_ac3.vob" << QStringList{"Type", "stream_id", "VOB Sub-type"}
        << QStringList{"MPEG-2 Program Stream |  | ", "  Private Stream | 0xbf | ",
                       "  MPEG-2 Video | 0xe0 | ", "  Dolby AC-3 Audio | 0xbd | 128",
                       "  Dolby AC-3 Audio | 0xbd | 129"};
    // The private stream is listed without a substream, so there is no third column, unlike the
    // AC-3 file above, whose substreams 128 and 129 share one stream_id.
    QTest::newRow("LPCM only") << "ps_dvd_lpcm.vob" << QStringList{"Type", "stream_id"}
                               << QStringList{"MPEG-2 Program Stream | ",
                                              "  Private Stream | 0xbf",
                                              "  MPEG-2 Video | 0xe0",
                                              "  Private Stream | 0xbd"};
}

void DemuxWindowTest::lists()
{
    QFETCH(QString, file);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, lines);
    // Has to be set before inspectFile(), as the numbers become text when the tree is filled.
    appPrefs().showHex = true;
    DemuxWindow w(nullptr);
    // A listing with substreams first: its third column must go again.
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ps_dvd_ac3.vob"))));
    QVERIFY(w.inspectFile(fixture(file)));
    QCOMPARE(headers(part<QTreeWidget>(w, "tree")), columns);
    QCOMPARE(treeLines(part<QTreeWidget>(w, "tree")), lines);
    // The tooltip is compared because it holds the full path, while the label's own text depends
    // on the room it has.
    QCOMPARE(part<QLabel>(w, "file")->toolTip(), fixture(file));
    QCOMPARE(w.currentFile(), fixture(file));
    QVERIFY(part<QTreeWidget>(w, "tree")->topLevelItem(0)->isExpanded());
    // No stream is selected after a fresh inspection, so there is nothing to extract yet.
    QVERIFY(!part<QPushButton>(w, "demux")->isEnabled());
}

// The same PID in both notations: 0x1e1 is 256 + 14 * 16 + 1 = 481.
void DemuxWindowTest::hexDisplay_data()
{
    QTest::addColumn<bool>("showHex");
    QTest::addColumn<QString>("pid");  // of the video on PID 481
    QTest::newRow("hex") << true << "0x1e1";
    QTest::newRow("decimal") << false << "481";
}

// PIDs as the preference says when the tree is filled; a later change of the
// preference does not redraw them.
void DemuxWindowTest::hexDisplay()
{
    QFETCH(bool, showHex);
    QFETCH(QString, pid);
    appPrefs().showHex = showHex;
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_s302m.ts"))));
    // From the root to its first program and that program's first stream. The tree is not filled
    // again in this test, so the pointer stays valid.
    QTreeWidgetItem* video = part<QTreeWidget>(w, "tree")->topLevelItem(0)->child(0)->child(0);
    QCOMPARE(video->text(1), pid);
    appPrefs().showHex = !showHex;
    QCOMPARE(video->text(1), pid);
    // The preferences are set up once for the whole class and not per test, so the value has to be
    // restored here.
    appPrefs().showHex = true;
}

// Alternates between streams and the entries above them, so that the button is seen to change in
// both directions and not just to start in the right state.
void DemuxWindowTest::actionButtonFollowsSelection()
{
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_m2v_mp2.ts"))));
    QTreeWidgetItem* root = part<QTreeWidget>(w, "tree")->topLevelItem(0);
    QTreeWidgetItem* program = root->child(0);
    part<QTreeWidget>(w, "tree")->setCurrentItem(program->child(1));
    QVERIFY(part<QPushButton>(w, "demux")->isEnabled());
    part<QTreeWidget>(w, "tree")->setCurrentItem(program);
    QVERIFY(!part<QPushButton>(w, "demux")->isEnabled());
    part<QTreeWidget>(w, "tree")->setCurrentItem(program->child(0));
    QVERIFY(part<QPushButton>(w, "demux")->isEnabled());
    part<QTreeWidget>(w, "tree")->setCurrentItem(root);
    QVERIFY(!part<QPushButton>(w, "demux")->isEnabled());
}

// A PAT that lists program_number 0 (the network PID) gives a program entry
// without streams.
void DemuxWindowTest::programZeroIsListed()
{
    using namespace identtest;
    // The PAT gives program 0 the PID 0x10 and program 1 the PMT PID 0x1000. No packet on 0x10
    // follows, so program 0 has nothing to list.
    Bytes ts = tsPacket(0, psiPayload(section(0, patBody({{0, 0x10}, {1, 0x1000}}))),
                        {.unitStart = true});
    // The PMT announces one stream of stream_type 2 on PID 0x1e1, but no packet with that PID is
    // written.
    append(ts, tsPacket(0x1000, psiPayload(section(2, pmtBody(1, 0x1e1, {{2, 0x1e1}}))),
                        {.unitStart = true}));
    // Null packets fill the file up to eleven packets, 2068 bytes in all.
    while (ts.size() < 11 * 188)
        append(ts, tsPacket(0x1FFF, {}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zero.ts"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(ts.data()), static_cast<qint64>(ts.size()));
    // Closed before the inspection, so that no bytes are left in the write buffer.
    f.close();
    appPrefs().showHex = false;
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(path));
    // Nothing was collected on 0x1e1, so the stream_type names its kind.
    QCOMPARE(treeLines(part<QTreeWidget>(w, "tree")), (QStringList{"MPEG-2 Transport Stream | ", "  Program Number 0 | ",
                                               "  Program Number 1 | ", "    MPEG-2 Video | 481"}));
    appPrefs().showHex = true;
}

// A dropped text may be a file URL, whose %20 has to be decoded, or a plain path, whose blank
// stays as it is; the line end after either is cut off. Remote addresses and blank text are passed
// over.
void DemuxWindowTest::drops_data()
{
    QTest::addColumn<QString>("kind");  // "urls" or "text"
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("inspected");
    // %D stands for the folder holding "my clip.ts".
    QTest::newRow("file URL as text") << "text" << "file://%D/my%20clip.ts\n" << true;
    QTest::newRow("path as text") << "text" << "%D/my clip.ts\r\n" << true;
    QTest::newRow("local URL") << "urls" << "%D/my clip.ts" << true;
    QTest::newRow("remote URL") << "urls" << "http://example.invalid/a.ts" << false;
    QTest::newRow("remote URL as text") << "text" << "http://example.invalid/a.ts" << false;
    QTest::newRow("empty text") << "text" << "\n\n" << false;
}

void DemuxWindowTest::drops()
{
    QFETCH(QString, kind);
    QFETCH(QString, content);
    QFETCH(bool, inspected);
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("my clip.ts"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("ts_m2v_mp2.ts")), clip));
    // The folder exists only at run time, so the placeholder is replaced here and not in the
    // table.
    content.replace(QStringLiteral("%D"), dir.path());

    DemuxWindow w(nullptr);
    auto* data = new QMimeData;
    // A leading slash marks a local path, which needs fromLocalFile() to get the file scheme. The
    // remote address is parsed as it stands.
    if (kind == QLatin1String("urls"))
        data->setUrls({content.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(content) : QUrl(content)});
    else
        data->setText(content);
    // The drag is accepted in all rows, even where nothing will be inspected: what the content is
    // worth is decided at the drop.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    dropOn(w, data);
    // Freed only now, as both events merely point to it.
    delete data;
    // After a refused drop the new window is still empty: no current file and no tree entries.
    QCOMPARE(w.currentFile(), inspected ? clip : QString());
    QCOMPARE(part<QTreeWidget>(w, "tree")->topLevelItemCount(), inspected ? 1 : 0);
}

// An elementary stream is not an error and gets an information box; a file that cannot be opened
// or recognised gets a critical one. The icon is passed as an int so that the column needs no type
// of its own.
void DemuxWindowTest::refusalsKeepTheListing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    const QString mp2 = QStringLiteral(TEST_DATA_DIR "/audio/mp2_48k_128k.mp2");
    QTest::newRow("elementary stream")
        << mp2 << "LOMBRIX - Demultiplex"
        << mp2 + " is an elementary stream.\nThere is nothing to demux."
        << int(QMessageBox::Information);
    const QString missing = QStringLiteral("/nonexistent/none.ts");
    QTest::newRow("missing file") << missing << "LOMBRIX - Identification Error"
                                  << "File open error: " + missing << int(QMessageBox::Critical);
    // A script can be opened and read but holds no stream, so it gets past the open error and
    // fails at the recognition.
    const QString script = fixture(QStringLiteral("make_fixtures.sh"));
    QTest::newRow("not recognised")
        << script << "LOMBRIX - Identification Error"
        << "The format of the input file was not recognized.\n\nSorvane supports the following "
           "formats:\n\n    MPEG-1 Video Elementary Streams\n    MPEG-2 Video Elementary Streams\n"
           "    MPEG Audio Elementary Streams\n    AC-3 Audio Elementary Streams\n"
           "    AAC Elementary Streams\n    MPEG-1 System Streams\n    MPEG-2 Program Streams\n"
           "    MPEG-2 Transport Streams\n\nInput File: " + script
        << int(QMessageBox::Critical);
}

void DemuxWindowTest::refusalsKeepTheListing()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    appPrefs().showHex = true;
    DemuxWindow w(nullptr);
    const QString ts = fixture(QStringLiteral("ts_m2v_mp2.ts"));
    // A good listing comes first, so that there is something the refusal could wrongly clear.
    QVERIFY(w.inspectFile(ts));
    const QStringList before = treeLines(part<QTreeWidget>(w, "tree"));
    // Must exist before the next call, which does not return until its message box is closed.
    BoxAnswer answer;
    QVERIFY(!w.inspectFile(file));
    QCOMPARE(answer.title, title);
    QCOMPARE(answer.text, text);
    QCOMPARE(int(answer.icon), icon);
    // Tree, current file and tooltip still describe the earlier file together; were only one of
    // them to change, a later extraction would read another file than the one shown.
    QCOMPARE(treeLines(part<QTreeWidget>(w, "tree")), before);
    QCOMPARE(w.currentFile(), ts);
    QCOMPARE(part<QLabel>(w, "file")->toolTip(), ts);
}

// The indexes lead from the root to the stream: {0, 0} is the first stream of the first program.
// {3} in the AC-3 file is the fourth entry, after 0xbf, 0xe0 and substream 128, so it is substream
// 129 or 0x81.
void DemuxWindowTest::demuxWritesTheStream_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<int>>("path");  // child indexes from the root
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("summary");
    // The input has 204-byte packets and the reference is named after the 188-byte file: the 16
    // extra bytes of each packet must not get into the output.
    QTest::newRow("transport video") << "ts_m2v_mp2_204.ts" << QList<int>{0, 0}
                                     << "ts_m2v_mp2.ts.0x100.m2v" << "Demux: PID 0x100 of ";
    QTest::newRow("AC-3 substream") << "ps_dvd_ac3.vob" << QList<int>{3}
                                    << "ps_dvd_ac3.vob.0xbd_0x81.ac3"
                                    << "Demux: stream_id 0xbd:0x81 of ";
    QTest::newRow("system audio") << "mpeg1_system.mpg" << QList<int>{1}
                                  << "mpeg1_system.mpg.0xc0.mp2" << "Demux: stream_id 0xc0 of ";
}

void DemuxWindowTest::demuxWritesTheStream()
{
    QFETCH(QString, file);
    QFETCH(QList<int>, path);
    QFETCH(QString, reference);
    QFETCH(QString, summary);
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(fixture(file)));
    QTreeWidgetItem* item = part<QTreeWidget>(w, "tree")->topLevelItem(0);
    for (int i : path)
        item = item->child(i);
    part<QTreeWidget>(w, "tree")->setCurrentItem(item);
    // Set up after the inspection, so that only messages of the extraction are counted.
    QSignalSpy log(&w, &DemuxWindow::logMessage);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(w.demuxTo(out));
    // Compared byte for byte, so a lost, doubled or misplaced payload shows.
    QCOMPARE(readAll(out), readAll(fixture(reference)));
    QCOMPARE(log.count(), 1);
    // The first index picks the emission, the second its argument.
    const QString line = log.at(0).at(0).toString();
    // Only the start is fixed; whatever follows the output path is left open.
    QVERIFY2(line.startsWith(summary + fixture(file) + " written to " + out), qPrintable(line));
    // The result shows in the window where it was asked for, not only
    // behind it in the main window.
    QCOMPARE(w.findChild<QPlainTextEdit*>(QStringLiteral("results"))->toPlainText(), line);
}

// The name proposed for a stream is never a file that exists: beside a
// multiplex made from sample.m2v, the video of sample.ts is not sample.m2v.
void DemuxWindowTest::proposedNameIsNew()
{
    QTemporaryDir dir;
    const QString ts = dir.filePath(QStringLiteral("sample.ts"));
    // Nothing is in the way yet, so the multiplex's name with the stream's extension will do. Each
    // file created below forces the next form: first the PID is added, then a number starting at
    // 2.
    QCOMPARE(proposedExtractName(ts, ".m2v", 0x1E1, -1), dir.filePath("sample.m2v"));
    // The unnamed QFile creates an empty file and closes it at the end of the statement; its
    // existence is all that counts.
    QFile(dir.filePath("sample.m2v")).open(QIODevice::WriteOnly);
    QCOMPARE(proposedExtractName(ts, ".m2v", 0x1E1, -1), dir.filePath("sample_0x1E1.m2v"));
    QFile(dir.filePath("sample_0x1E1.m2v")).open(QIODevice::WriteOnly);
    QCOMPARE(proposedExtractName(ts, ".m2v", 0x1E1, -1), dir.filePath("sample_0x1E1_2.m2v"));
    QFile(dir.filePath("disc.ac3")).open(QIODevice::WriteOnly);
    // For a stream with a substream both numbers go into the name. The -1 in the calls above
    // stands for no substream and adds nothing.
    QCOMPARE(proposedExtractName(dir.filePath("disc.vob"), ".ac3", 0xBD, 0x81),
             dir.filePath("disc_0xBD_0x81.ac3"));

    // The window offers it in its save dialog.
    QFile::copy(fixture(QStringLiteral("ts_m2v_mp2_204.ts")), dir.filePath("clip.ts"));
    // Takes the plain name, so that the dialog has to offer the one with the PID.
    QFile(dir.filePath("clip.m2v")).open(QIODevice::WriteOnly);
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(dir.filePath("clip.ts")));
    part<QTreeWidget>(w, "tree")->setCurrentItem(part<QTreeWidget>(w, "tree")->topLevelItem(0)->child(0)->child(0));
    QString offered;
    // accept() blocks in the save dialog, so the timer is started beforehand and fires inside the
    // dialog's event loop.
    QTimer::singleShot(0, &w, [&offered] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            offered = dialog->selectedFiles().value(0);
            // Rejecting the dialog lets accept() return without a name to write to. If no dialog
            // appeared, the offered name stays empty and the comparison fails.
            dialog->reject();
        }
    });
    w.accept();
    QCOMPARE(offered, dir.filePath("clip_0x100.m2v"));
}

// What the probe found is shown: the file's size, duration and rate, and
// the selected stream's picture size, frame rate, bit rate or sample rate.
// Every code the identification gives, and one it may give one day, has a
// place in the window: an unknown code is an elementary stream the user names.
void DemuxWindowTest::identificationCodesAreSorted()
{
    QCOMPARE(identifiedKind(kIdentOpenError), IdentifiedKind::Failed);
    QCOMPARE(identifiedKind(kIdentEmpty), IdentifiedKind::Failed);
    QCOMPARE(identifiedKind(kIdentNotRecognised), IdentifiedKind::NotRecognised);
    QCOMPARE(identifiedKind(kIdentMpeg1Video), IdentifiedKind::Video);
    QCOMPARE(identifiedKind(kIdentMpeg2Video), IdentifiedKind::Video);
    QCOMPARE(identifiedKind(kIdentMpegAudio), IdentifiedKind::Audio);
    QCOMPARE(identifiedKind(kIdentAc3Audio), IdentifiedKind::Audio);
    // All three containers share one kind, as the window treats them alike from here on.
    for (int code : {kIdentMpeg1System, kIdentMpeg2Program, kIdentMpeg2Transport})
        QCOMPARE(identifiedKind(code), IdentifiedKind::Multiplexed);
    QCOMPARE(identifiedKind(kIdentUndetermined + 1), IdentifiedKind::NotRecognised);
    // isElementary() also holds for a kind that was not recognised, so it is not the same as being
    // video or audio.
    QVERIFY(isElementary(identifiedKind(kIdentUndetermined + 1)));
    QVERIFY(!isElementary(identifiedKind(kIdentMpeg2Transport)));
}

void DemuxWindowTest::detailsOfTheSelection()
{
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_m2v_mp2_204.ts"))));
    // The label belongs to the window and not to the listing, so this pointer remains good through
    // selections and through the second file.
    auto* details = w.findChild<QLabel*>(QStringLiteral("details"));
    QVERIFY(details);
    QVERIFY2(details->text().startsWith("Size: ") && details->text().contains("Transport rate: "),
             qPrintable(details->text()));
    QTreeWidgetItem* program = part<QTreeWidget>(w, "tree")->topLevelItem(0)->child(0);
    part<QTreeWidget>(w, "tree")->setCurrentItem(program->child(0));
    // The pattern asks for the form only: picture size, a frame rate with two decimals, and a bit
    // rate somewhere after them.
    QVERIFY2(QRegularExpression(R"(\d+x\d+, \d+\.\d\d frames/s, .*bit rate )").match(details->text()).hasMatch(),
             qPrintable(details->text()));
    part<QTreeWidget>(w, "tree")->setCurrentItem(program->child(1));
    QVERIFY2(QRegularExpression(R"(\d+ Hz, bit rate )").match(details->text()).hasMatch(),
             qPrintable(details->text()));
    part<QTreeWidget>(w, "tree")->setCurrentItem(program);
    // The audio stream was selected just before, so its bit rate would still be here if the label
    // were not renewed for a program.
    QVERIFY(!details->text().contains("bit rate"));

    // An H.264 stream shows its own details, and its item the video icon.
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_h264_mp2.ts"))));
    // The second inspection filled the tree again, so the items fetched earlier are gone and the
    // program has to be looked up anew.
    program = part<QTreeWidget>(w, "tree")->topLevelItem(0)->child(0);
    QTreeWidgetItem* video = program->child(0);
    part<QTreeWidget>(w, "tree")->setCurrentItem(video);
    // The words quarvel-probe prints for it.
    QVERIFY2(details->text().endsWith("H.264 Video: 176x144, 25.00 frames/s, progressive, 4:2:0 8 bits, "
                                      "High profile level 1.1, bit rate 86181 bit/s measured"),
             qPrintable(details->text()));
    // QIcon has no comparison of its own; differing cache keys show that video and audio do not
    // share one icon.
    QCOMPARE(video->icon(0).cacheKey() == program->child(1)->icon(0).cacheKey(), false);
}

// A cancelled extraction returns false, leaves no output behind and still writes one log line,
// which names the removed file.
void DemuxWindowTest::cancelRemovesThePartialFile()
{
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_two_programs.ts"))));
    part<QTreeWidget>(w, "tree")->setCurrentItem(part<QTreeWidget>(w, "tree")->topLevelItem(0)->child(0)->child(0));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("partial.m1v"));
    // The spy starts after the inspection, so the count of one covers the cancelled extraction
    // alone.
    QSignalSpy log(&w, &DemuxWindow::logMessage);
    // Cancel is pressed as soon as the progress dialog lets events through.
    QTimer::singleShot(0, &w, [&w] {
        if (auto* progress = w.findChild<QProgressDialog*>())
            progress->cancel();
    });
    QVERIFY(!w.demuxTo(out));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(log.count(), 1);
    QVERIFY(log.at(0).at(0).toString().endsWith(QStringLiteral(" cancelled, ") + out + " removed"));
}

void DemuxWindowTest::closeOnlyHides()
{
    DemuxWindow w(nullptr);
    // The window has to be visible here, because the label's text is fitted to its width on the
    // screen.
    w.show();
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ps_m2v_mp2.mpg"))));
    const QStringList before = treeLines(part<QTreeWidget>(w, "tree"));
    // Shown, the label keeps the file name of a long path in view.
    QVERIFY(part<QLabel>(w, "file")->text().endsWith(QStringLiteral("ps_m2v_mp2.mpg")));
    QCOMPARE(part<QLabel>(w, "file")->toolTip(), fixture(QStringLiteral("ps_m2v_mp2.mpg")));
    // The close is accepted, yet the object lives on: shown again, it has the same listing and the
    // same current file without a new inspection.
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    w.show();
    QCOMPARE(treeLines(part<QTreeWidget>(w, "tree")), before);
    QCOMPARE(w.currentFile(), fixture(QStringLiteral("ps_m2v_mp2.mpg")));
    QCOMPARE(w.windowTitle(), QStringLiteral("LOMBRIX - Demultiplex"));
    // The user cannot drag the columns into another order.
    QVERIFY(!part<QTreeWidget>(w, "tree")->header()->sectionsMovable());
}

// What counts is the kind of container. Packets of 204 bytes are accepted as well, while program
// and system streams have no transport layer to check.
void DemuxWindowTest::checkButtonFollowsTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("transport") << "ts_two_programs.ts" << true;
    QTest::newRow("transport, 204-byte packets") << "ts_m2v_mp2_204.ts" << true;
    QTest::newRow("program") << "ps_m2v_mp2.mpg" << false;
    QTest::newRow("system") << "mpeg1_system.mpg" << false;
}

void DemuxWindowTest::checkButtonFollowsTheFile()
{
    QFETCH(QString, file);
    QFETCH(bool, enabled);
    DemuxWindow w(nullptr);
    // With no file inspected, the button and the AC-3 choice are both off.
    QVERIFY(!part<QPushButton>(w, "check")->isEnabled());
    QVERIFY(!part<QComboBox>(w, "ac3Buffer")->isEnabled());
    // Each file after a transport stream, whose check it must not inherit.
    QVERIFY(w.inspectFile(fixture(QStringLiteral("ts_m2v_mp2.ts"))));
    QVERIFY(part<QPushButton>(w, "check")->isEnabled());
    QVERIFY(w.inspectFile(fixture(file)));
    QCOMPARE(part<QPushButton>(w, "check")->isEnabled(), enabled);
    QCOMPARE(part<QComboBox>(w, "ac3Buffer")->isEnabled(), enabled);
    // Selecting a stream is no condition for the check.
    part<QTreeWidget>(w, "tree")->setCurrentItem(part<QTreeWidget>(w, "tree")->topLevelItem(0));
    QCOMPARE(part<QPushButton>(w, "check")->isEnabled(), enabled);
    // The refusal sits in checkFile() as well as in the button. It gives null without a message
    // box; none is awaited here, so a modal one would block the test.
    if (!enabled)
        QVERIFY(!w.checkFile());
}

void DemuxWindowTest::checkShowsReportAndPlots_data()
{
    QTest::addColumn<QString>("file");  // empty: the sound stream made here
    QTest::addColumn<int>("ac3Buffer");  // the box's index: 0 by signalling, 1 ATSC, 2 DVB
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("reportLines");  // each found in the report
    QTest::addColumn<QStringList>("plotTabs");
    // The only PID with a clock or a buffer in this stream is its PCR PID, so a single plot is
    // expected.
    QTest::newRow("sound") << QString() << 0 << "no fault found"
                           << QStringList{"Verdict: no fault found"} << QStringList{"PID 0x01FF"};
    QTest::newRow("audio buffer overflow")
        << "ts_m2v_mp2.ts" << 0 << "1 fault kind found: PID 0x0101 buffer overflow B"
        << QStringList{"  PID 0x0101 buffer overflow B: ",
                       "Verdict: 1 fault kind found"}
        << QStringList{"PID 0x0100", "PID 0x0101"};
    // Many fault kinds are counted, not all named; the AC-3 box's choice
    // reaches the check.
    const QString twoVerdict = QStringLiteral("4 fault kinds found: PID 0x0100 buffer overflow TB, ");
    // Each program's PMT names its streams: all four are modelled and drawn.
    const QStringList tabs{"PID 0x0100", "PID 0x0101", "PID 0x0102", "PID 0x0103"};
    // Its AC-3 is signalled as ATSC's (stream_type 0x81).
    QTest::newRow("AC-3, by signalling")
        << "ts_two_programs.ts" << 0
        << twoVerdict + "PID 0x0101 buffer overflow B, PID 0x0102 PCR interval and 1 more"
        << QStringList{"  AC-3 buffer sizes: ATSC (stream_type 0x81)", "in a 2592-byte buffer"} << tabs;
    // Forcing ATSC gives the same buffer of 2592 bytes as the signalling does; what differs is the
    // report's line on where the sizes come from.
    QTest::newRow("AC-3, ATSC") << "ts_two_programs.ts" << 1
                                << twoVerdict + "PID 0x0101 buffer overflow B, PID 0x0102 PCR interval and 1 more"
                                << QStringList{"  AC-3 buffer sizes: ATSC", "in a 2592-byte buffer"} << tabs;
    // The verdict is the same for all three choices: three fault kinds named and one more make
    // four. Only the report's buffer size, 5696 instead of 2592 bytes, proves that the choice
    // reached the check.
    QTest::newRow("AC-3, DVB") << "ts_two_programs.ts" << 2
                               << twoVerdict + "PID 0x0101 buffer overflow B, PID 0x0102 PCR interval and 1 more"
                               << QStringList{"  AC-3 buffer sizes: DVB", "in a 5696-byte buffer"} << tabs;
}

void DemuxWindowTest::checkShowsReportAndPlots()
{
    QFETCH(QString, file);
    QFETCH(int, ac3Buffer);
    QFETCH(QString, verdict);
    QFETCH(QStringList, reportLines);
    QFETCH(QStringList, plotTabs);
    // Declared before the window, so that the generated file is still there while the window and
    // its dialog use it.
    QTemporaryDir dir;
    if (file.isEmpty()) {
        file = dir.filePath(QStringLiteral("sound.ts"));
        QVERIFY(writeFile(file, soundStream()));
    } else {
        file = fixture(file);
    }
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(file));
    // The choice is read when the check runs, so it has to be made before the click.
    part<QComboBox>(w, "ac3Buffer")->setCurrentIndex(ac3Buffer);
    QSignalSpy log(&w, &DemuxWindow::logMessage);
    // A real click is used so that the button's connection is tested along with the check. The
    // check is finished when the call returns, and its dialog is found as a child of the window.
    QTest::mouseClick(part<QPushButton>(w, "check"), Qt::LeftButton);
    const QList<CheckDialog*> dialogs = w.findChildren<CheckDialog*>();
    QCOMPARE(dialogs.size(), 1);
    // A QPointer turns null when its object is deleted, which the end of this test relies on.
    QPointer<CheckDialog> dialog = dialogs.first();
    QVERIFY(dialog->isVisible());
    // A dialog that is not modal leaves the window usable while the report is open.
    QVERIFY(!dialog->isModal());
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Check: ") + file + ": " + verdict);
    QCOMPARE(dialog->verdictLabel()->text(), QStringLiteral("Verdict: ") + verdict);

    const QPlainTextEdit* report = dialog->reportView();
    QVERIFY(report->isReadOnly());
    // QFontInfo describes the font actually in use and not the one asked for, so a missing
    // fixed-pitch font shows here.
    QVERIFY(QFontInfo(report->font()).fixedPitch());
    const QString text = report->toPlainText();
    QVERIFY2(text.startsWith(QStringLiteral("Transport stream check: ") + file + "\n"), qPrintable(text));
    for (const QString& line : reportLines)
        QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral(" not in\n") + text));

    // The report first, then one picture per PID that has buffers or PCRs.
    QTabWidget* tabs = dialog->tabs();
    QCOMPARE(tabs->count(), plotTabs.size() + 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Report"));
    QCOMPARE(dialog->plotLabels().size(), plotTabs.size());
    for (int i = 0; i < plotTabs.size(); ++i) {
        QCOMPARE(tabs->tabText(i + 1), plotTabs.at(i));
        // mid(6) drops "PID 0x" from the tab's title, so "PID 0x01FF" leads to the file
        // pid_0x01FF.png.
        const QString png = QDir(dialog->plotDirectory())
                                .filePath(QStringLiteral("pid_0x%1.png").arg(plotTabs.at(i).mid(6)));
        const QPixmap shown = dialog->plotLabels().at(i)->pixmap();
        QVERIFY(!shown.isNull());
        // Equal sizes mean that the picture is shown unscaled.
        QCOMPARE(shown.size(), QImage(png).size());
    }

    // The pictures go with the dialog.
    const QString plots = dialog->plotDirectory();
    // The folder's path was copied beforehand, as the dialog can no longer be asked once it is
    // gone.
    QVERIFY(QDir(plots).exists());
    dialog->close();
    // Closing only schedules the deletion, and such events wait for the main event loop, which a
    // test function does not return to. They are therefore delivered by hand before the pointer
    // and the folder are examined.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
    QVERIFY(!QDir(plots).exists());
}

// Cancel pressed during the check: no report, and the same check without
// Cancel does give one, so the first result is the Cancel's.
void DemuxWindowTest::cancelShowsNoReport()
{
    // Longer than the 4096 packets between two progress calls.
    const QByteArray piece = readAll(fixture(QStringLiteral("ts_m2v_mp2.ts")));
    QByteArray big;
    // Whole copies are appended until the size reaches at least 6000 * 188 = 1128000 bytes, well
    // past the first progress call.
    while (big.size() < 6000 * 188)
        big += piece;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.ts"));
    QVERIFY(writeFile(path, big));
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(path));
    QSignalSpy log(&w, &DemuxWindow::logMessage);
    bool cancelled = false;
    QTimer::singleShot(0, &w, [&w, &cancelled] {
        if (auto* progress = w.findChild<QProgressDialog*>()) {
            // Runs inside the check, when the progress dialog lets events through. The flag
            // records that the dialog was found, so that the null result cannot have another
            // cause.
            progress->cancel();
            cancelled = true;
        }
    });
    QVERIFY(!w.checkFile());
    QVERIFY(cancelled);
    QVERIFY(w.findChildren<CheckDialog*>().isEmpty());
    // A cancelled check is logged like a finished one, with a single line, but opens no dialog.
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Check: ") + path + " cancelled");

    // The same window and file are used again, which also shows that an earlier Cancel leaves
    // nothing behind to stop a later check.
    CheckDialog* dialog = w.checkFile();
    QVERIFY(dialog);
    // A report, not a refusal: only a file that was read has a verdict.
    QVERIFY(dialog->reportView()->toPlainText().contains(QStringLiteral("\nVerdict: ")));
}

void DemuxWindowTest::checkOfAVanishedFileIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.ts"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("ts_m2v_mp2.ts")), path));
    DemuxWindow w(nullptr);
    QVERIFY(w.inspectFile(path));
    // The file goes after a successful inspection, so the button's condition is still met and the
    // error can only come from the check itself.
    QVERIFY(QFile::remove(path));
    QSignalSpy log(&w, &DemuxWindow::logMessage);
    // Waits for the critical box that checkFile() opens before it returns null.
    BoxAnswer answer;
    QVERIFY(!w.checkFile());
    const QString summary = QStringLiteral("Check: ") + path + ": cannot be checked: cannot open the file";
    QCOMPARE(answer.text, summary);
    QCOMPARE(int(answer.icon), int(QMessageBox::Critical));
    QCOMPARE(log.count(), 1);
    // The box and the log carry the same sentence, so the reason can still be read after the box
    // is closed.
    QCOMPARE(log.at(0).at(0).toString(), summary);
    QVERIFY(w.findChildren<CheckDialog*>().isEmpty());
}

// QTEST_MAIN creates the application object that widgets need before any test runs. The .moc file
// is included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(DemuxWindowTest)
#include "demux_window_test.moc"
