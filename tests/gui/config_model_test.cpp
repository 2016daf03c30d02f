// The configuration tree's nodes and item model: the shape built from the
// records, the columns, and inserts and removes under the model tester.
#include <QAbstractItemModelTester>
#include <QtTest>

#include "config/config_records.h"
#include "gui/common/app_prefs.h"
#include "gui/common/file_names.h"
#include "gui/config_model.h"
#include "gui/common/qvl_input.h"

// Builds ConfigModel trees from default configurations and checks what a view would read from
// them: row order, names, PIDs, file lists and change signals. In the model tests a configuration
// owns the records and the model points into it, so the configuration is declared first and
// outlives the model. A new stream takes two steps: addVideoParams() or addAudioParams() puts the
// record into a free slot, then addStreamRow() shows it in the tree. The program row is reached by
// walking down from the transport row, and collect() flattens a whole tree for comparison.
class ConfigModelTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row, so the showHex = false left
    // behind by pidColumnFollowsShowHex() cannot change the PID text a later test expects.
    void init() { appPrefs() = AppPrefs(); }
    void nodeListOperations();
    void shapeAndColumns_data();
    void shapeAndColumns();
    void pidColumnFollowsShowHex();
    void insertAndRemoveUnderTester();
    void removeFreesTheRecordAndKeepsNames();
    void fileColumnDecodesNames();
};

// Tests the linked list of nodes without a model. Children are added in the order b, a, d, c and
// must end up as a, b, c, d.
void ConfigModelTest::nodeListOperations()
{
    // The values are never read; the four addresses serve as distinct record identities for
    // findRecord().
    int records[4];
    QvlInput root(TransportNode, -1, nullptr);
    QvlInput* b = root.appendChild(VideoNode, &records[1], 1);
    QvlInput* a = root.insertChild(0, VideoNode, 0, &records[0]);
    QvlInput* d = root.appendChild(AudioNode, &records[3], 1);
    // At this point the list is a, b, d, so position 2 puts the new node between b and d.
    QvlInput* c = root.insertChild(2, AudioNode, 0, &records[2]);
    QCOMPARE(root.childCount(), 4);
    QCOMPARE(root.firstChild, a);
    QCOMPARE(a->nextSibling, b);
    QCOMPARE(b->nextSibling, c);
    QCOMPARE(c->nextSibling, d);
    QCOMPARE(d->row(), 3);
    // A node without a parent has no siblings to count and reports row 0.
    QCOMPARE(root.row(), 0);
    int grandchild = 0;
    c->appendChild(DataNode, &grandchild, 0);
    QCOMPARE(root.findRecord(&grandchild)->parent, c);
    QCOMPARE(root.findRecord(&records[3]), d);
    // The root's own address is no record of any node, so the search has to come back empty.
    QVERIFY(root.findRecord(&root) == nullptr);
    // unlinkChild() detaches the node without freeing it, which is why the test deletes it below.
    // The neighbours close up, and c moves from row 2 to row 1.
    root.unlinkChild(b);
    QCOMPARE(a->nextSibling, c);
    QCOMPARE(c->row(), 1);
    delete b;
    // Slots count from 0 and names from 1, so slot 1 reads Video2. A node type without a name,
    // such as 9 here, gives a placeholder.
    QCOMPARE(nodeDisplayName(VideoNode, 1), QStringLiteral("Video2"));
    QCOMPARE(nodeDisplayName(DataNode, 0), QStringLiteral("Data1"));
    QCOMPARE(nodeDisplayName(9, 0), QStringLiteral("<unknown>"));
}

// The standard defaults hold no streams, hence an empty PID list; the CableLabs defaults bring one
// video and one audio stream.
void ConfigModelTest::shapeAndColumns_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pids");
    QTest::newRow("Standard") << 0 << QStringList{"Transport", "Program"} << QStringList{};
    QTest::newRow("CableLabs") << 1 << QStringList{"Transport", "Program", "Video1", "Audio1"}
                               << QStringList{"0x1E1", "0x1E2"};
}

namespace {

// Walks the tree depth first, each parent before its children. Only non-empty PIDs are kept, so
// the two lists can differ in length: four names but two PIDs for CableLabs.
void collect(const QAbstractItemModel& model, const QModelIndex& parent, QStringList& names,
             QStringList& pids)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        names << index.data().toString();
        const QString pid = model.index(row, 1, parent).data().toString();
        if (!pid.isEmpty())
            pids << pid;
        // The recursion passes the column 0 index, because by Qt's convention children hang under
        // the first column.
        collect(model, index, names, pids);
    }
}

}  // namespace

void ConfigModelTest::shapeAndColumns()
{
    QFETCH(int, set);
    QFETCH(QStringList, names);
    QFETCH(QStringList, pids);
    auto config = applyConfigDefaults(set ? ConfigType::CableLabs : ConfigType::Standard);
    ConfigModel model(config.get(), nullptr);
    // The tester checks the model's consistency now and again at each signal, and reports a breach
    // as a test failure. Being declared after the model, it is destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList gotNames;
    QStringList gotPids;
    collect(model, QModelIndex(), gotNames, gotPids);
    QCOMPARE(gotNames, names);
    QCOMPARE(gotPids, pids);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Section"));
    // Asked for with the vertical orientation on purpose: the title still comes from the section
    // number.
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("PID"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("File"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    const QModelIndex transport = model.index(0, 0);
    QVERIFY(!model.data(transport, Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(model.flags(transport).testFlag(Qt::ItemIsSelectable));
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    // The Program entry has no PID and no files.
    const QModelIndex program = model.index(0, 0, transport);
    QVERIFY(!model.index(0, 1, transport).data().isValid());
    QVERIFY(!model.index(0, 2, transport).data().isValid());
    // A row past the last child gives an invalid index, not one that points at nothing.
    QVERIFY(!model.index(7, 0, program).isValid());
}

// The same PID in both notations: 0x1E2 is 256 + 14 * 16 + 2 = 482.
void ConfigModelTest::pidColumnFollowsShowHex()
{
    auto config = applyConfigDefaults(ConfigType::CableLabs);
    ConfigModel model(config.get(), nullptr);
    const QModelIndex program = model.index(0, 0, model.index(0, 0));
    const QModelIndex audioPid = model.index(1, 1, program);
    QCOMPARE(audioPid.data().toString(), QStringLiteral("0x1E2"));
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    // Setting the preference emits nothing by itself; a view learns of the new text only through
    // refreshPidColumn(). No row moves, so audioPid stays usable.
    appPrefs().showHex = false;
    model.refreshPidColumn();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(audioPid.data().toString(), QStringLiteral("482"));
}

void ConfigModelTest::insertAndRemoveUnderTester()
{
    auto config = applyConfigDefaults(ConfigType::Standard);
    ConfigModel model(config.get(), nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex program = model.index(0, 0, model.index(0, 0));
    ProgramParams& p = *config->program;
    // Audio first, then two videos: each lands in slot order above the audio.
    model.addStreamRow(program, addAudioParams(p));
    model.addStreamRow(program, addVideoParams(p));
    model.addStreamRow(program, addVideoParams(p));
    model.addStreamRow(program, addAudioParams(p));
    QStringList names;
    QStringList pids;
    collect(model, QModelIndex(), names, pids);
    QCOMPARE(names, (QStringList{"Transport", "Program", "Video1", "Video2", "Audio1", "Audio2"}));
    // Not a program index, or a record in no slot: nothing happens.
    VideoParams stray;
    model.addStreamRow(program, &stray);
    // This record does sit in a slot, but the index is the transport's, so the call must be
    // ignored.
    model.addStreamRow(model.index(0, 0), p.videos[0].get());
    QCOMPARE(model.rowCount(program), 4);
    // Video2 goes first, leaving Video1, Audio1, Audio2; row 2 is then Audio2. The transport row
    // itself cannot be removed.
    QVERIFY(model.removeRows(1, 1, program));
    QVERIFY(model.removeRows(2, 1, program));
    QVERIFY(!model.removeRows(0, 1, QModelIndex()));
    QCOMPARE(model.rowCount(program), 2);
    // The tree is made again from the records, so a count of 2 proves that the removals reached
    // the configuration too. The old program index is void after this, hence the fresh walk from
    // the top.
    model.rebuild();
    QCOMPARE(model.rowCount(model.index(0, 0, model.index(0, 0))), 2);
}

void ConfigModelTest::removeFreesTheRecordAndKeepsNames()
{
    auto config = applyConfigDefaults(ConfigType::Standard);
    ProgramParams& p = *config->program;
    addAudioParams(p);
    AudioParams* second = addAudioParams(p);
    // A distinctive PID shows which of the two audio records a row displays after the removal.
    second->PID = 0x1C5;
    ConfigModel model(config.get(), nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex program = model.index(0, 0, model.index(0, 0));
    QVERIFY(model.removeRows(0, 1, program));
    // The stream left moves up to the first slot, as a saved file read back
    // would have it, and the tree names it as that file does.
    QCOMPARE(p.audios[0].get(), second);
    // The record was moved and not copied: the pointer taken earlier now sits in slot 0, and slot
    // 1 is free.
    QVERIFY(!p.audios[1]);
    QCOMPARE(model.index(0, 0, program).data().toString(), QStringLiteral("Audio1"));
    QCOMPARE(model.index(0, 1, program).data().toString(), QStringLiteral("0x1C5"));
    // The node's slot has to follow the record from 1 to 0, since the row's name is derived from
    // it.
    QCOMPARE(model.nodeOf(model.index(0, 0, program))->slot, std::int16_t{0});
    // The next audio takes the free second slot and shows below it.
    model.addStreamRow(program, addAudioParams(p));
    QCOMPARE(model.index(0, 0, program).data().toString(), QStringLiteral("Audio1"));
    QCOMPARE(model.index(1, 0, program).data().toString(), QStringLiteral("Audio2"));
    QCOMPARE(model.nodeOf(model.index(0, 0, program))->record, static_cast<void*>(second));
}

void ConfigModelTest::fileColumnDecodesNames()
{
    auto config = applyConfigDefaults(ConfigType::CableLabs);
    const QString folder = QStringLiteral("/tmp/Ü — テスト/");
    // The text is split at semicolons, the blanks around a name are dropped and so are empty
    // entries, leaving two names. The non-ASCII folder proves that the conversion to bytes and
    // back loses nothing.
    config->outputFiles = fileListFromText(folder + "a.ts ; " + folder + "b.ts;;");
    QCOMPARE(config->outputFiles.size(), std::size_t{2});
    QCOMPARE(config->outputFiles[0], toByteString(folder + "a.ts"));
    ConfigModel model(config.get(), nullptr);
    // Names are joined again with a bare semicolon, without the blanks that were typed.
    QCOMPARE(model.index(0, 2).data().toString(), folder + "a.ts;" + folder + "b.ts");
    const QModelIndex program = model.index(0, 0, model.index(0, 0));
    QCOMPARE(model.index(0, 2, program).data().toString(), QString());
}

QTEST_MAIN(ConfigModelTest)
#include "config_model_test.moc"
