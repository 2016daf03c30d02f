/*
 * Lets the user pick or drop a multiplexed file, lists its streams, and extracts one of them or
 * checks the whole file. inspectFile comes first: it identifies the file, stores its container,
 * packet size and data offset in the window and fills the tree. Demultiplexing combines those
 * values with the ids of the selected tree item, while the check starts again from the file name.
 * Both run in the window's own thread behind a progress dialog, whose callbacks process events and
 * pass on a cancel. Their outcome goes to the results box and out through logMessage.
 */
#include "gui/demux/demux_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/common/app_prefs.h"
#include "gui/common/dialogs.h"
#include "gui/common/file_names.h"
#include "check/ts_check.h"
#include "gui/demux/check_dialog.h"
#include "gui/demux/identified_kind.h"
#include "gui/demux/inspect_item.h"
#include "probe/demux_extract.h"
#include "probe/demux_listing.h"
#include "probe/identify.h"

namespace {

// A fixed number of steps keeps the value in the range of an int for files of any size.
constexpr int kProgressSteps = 1000;

// The check's progress: keeps the window and the Cancel button alive between
// blocks of packets.
bool checkProgress(void* userData, std::int64_t bytesRead, std::int64_t fileSize)
{
    // The pointer must be the QProgressDialog that checkFile passes as progressUserData; nothing
    // else tells its type. At 300 of 1200 bytes the bar stands at 250, and the smaller of the two
    // counts keeps it from passing 1000. An empty or unknown size leaves it where it is.
    auto* progress = static_cast<QProgressDialog*>(userData);
    if (fileSize > 0)
        progress->setValue(static_cast<int>(std::min(bytesRead, fileSize) * kProgressSteps / fileSize));
    QCoreApplication::processEvents();
    // The events just processed may include the click on Cancel, so the answer is read after them;
    // false asks the check to stop.
    return !progress->wasCanceled();
}

QIcon demuxIcon(const char* name)
{
    return QIcon(QStringLiteral(":/demux/") + QLatin1String(name));
}

QString rateText(int rate)
{
    return rate > 0 ? QStringLiteral("%1 bit/s").arg(rate) : QStringLiteral("unknown");
}


// The 8-bit name of an inspected file, without the white space a pasted or
// dropped path brings around it.
std::string inspectedName(const QString& path)
{
    return QByteArray::fromStdString(toByteString(path)).trimmed().toStdString();
}

// The tree is wide enough for the type names and the id columns beside them.
constexpr int kTypeColumnWidth = 240;
constexpr int kIdColumnWidth = 80;

// The local file a drop names: the first local URL, or plain text that is a
// path (or a file URL) on its first line; empty when it names none.
QString droppedFile(const QMimeData* data)
{
    // A drop that carries URLs is judged by them alone: if none is local, its text is not tried.
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                return url.toLocalFile();
        return {};
    }
    if (!data->hasText())
        return {};
    const QStringList lines = data->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    const QString line = lines.first().trimmed();
    const QUrl url(line);
    if (url.isLocalFile())
        return url.toLocalFile();
    // Another scheme names no local file; a one-letter "scheme" is a drive.
    if (url.isValid() && url.scheme().size() > 1)
        return {};
    return line;
}

}  // namespace

// The icons live in a static library, whose resources register only when asked.
static void initDemuxResources()
{
    // Q_INIT_RESOURCE declares a function and must not be used inside a namespace, so this helper
    // stands outside the unnamed one.
    Q_INIT_RESOURCE(demux);
}

// The comma expression registers the resources before the first icon is loaded. Members are
// initialized in the order of their declaration, not of this list, so transportRootIcon_ has to
// stay the first of the icons in the class. Check and Demux start disabled, and inspecting a file
// or selecting a stream enables them.
DemuxWindow::DemuxWindow(QWidget* parent) :
    QDialog(parent),
    transportRootIcon_((initDemuxResources(), demuxIcon("ts_root.png"))),
    programStreamRootIcon_(demuxIcon("ps_root.png")),
    programIcon_(demuxIcon("program.png")),
    videoIcon_(demuxIcon("video.png")),
    audioIcon_(demuxIcon("audio.png")),
    smpteIcon_(demuxIcon("smpte.png")),
    otherIcon_(demuxIcon("other.png"))
{
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    auto* browse = new QPushButton(this);
    browse->setIcon(browseIcon());
    browse->setFixedSize(26, 26);
    browse->setToolTip(tr("Select a file"));
    connect(browse, &QPushButton::clicked, this, &DemuxWindow::open);
    label_ = new QLabel(QStringLiteral("Select File and Stream"), this);
    label_->setObjectName(QStringLiteral("file"));
    // A long path must not widen the window; the tool tip shows it whole.
    label_->setMinimumWidth(0);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileRow->addWidget(browse);
    fileRow->addWidget(label_, 2);
    layout->addLayout(fileRow);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("PID")});
    tree_->header()->setSectionsMovable(false);
    tree_->setColumnWidth(0, kTypeColumnWidth);
    tree_->setColumnWidth(1, kIdColumnWidth);
    layout->addWidget(tree_, 3);
    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("details"));
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(details_);
    // What a demultiplexing or a check wrote, here where it was asked for.
    results_ = new QPlainTextEdit(this);
    results_->setObjectName(QStringLiteral("results"));
    results_->setReadOnly(true);
    results_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond 200 paragraphs the oldest are dropped, so a long session does not grow the box
    // without end.
    results_->setMaximumBlockCount(200);
    // Room for four lines of text, plus 12 pixels around them.
    results_->setFixedHeight(results_->fontMetrics().lineSpacing() * 4 + 12);
    results_->setPlaceholderText(QStringLiteral("Results of Demux and Check"));
    layout->addWidget(results_);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    checkButton_ = new QPushButton(QStringLiteral("C&heck"), this);
    checkButton_->setObjectName(QStringLiteral("check"));
    checkButton_->setEnabled(false);
    checkButton_->setToolTip(tr("Check the transport stream's compliance"));
    connect(checkButton_, &QPushButton::clicked, this, &DemuxWindow::check);
    ac3Buffer_ = new QComboBox(this);
    ac3Buffer_->setObjectName(QStringLiteral("ac3Buffer"));
    // First the stream's own signalling, then the check's Ac3Buffer overrides in their order.
    ac3Buffer_->addItems({QStringLiteral("AC-3 by signalling"), QStringLiteral("AC-3 ATSC"),
                          QStringLiteral("AC-3 DVB")});
    ac3Buffer_->setEnabled(false);
    ac3Buffer_->setToolTip(tr("The AC-3 buffer sizes the check applies: the stream's own signalling, or ATSC's or DVB's"));
    buttons->addWidget(checkButton_);
    buttons->addWidget(ac3Buffer_);
    buttons->addStretch();
    actionButton_ = new QPushButton(QStringLiteral("&Demux"), this);
    actionButton_->setObjectName(QStringLiteral("demux"));
    actionButton_->setEnabled(false);
    connect(actionButton_, &QPushButton::clicked, this, &DemuxWindow::accept);
    closeButton_ = new QPushButton(QStringLiteral("&Close"), this);
    connect(closeButton_, &QPushButton::clicked, this, &DemuxWindow::reject);
    buttons->addWidget(actionButton_);
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);

    connect(tree_, &QTreeWidget::currentItemChanged, this, &DemuxWindow::listChanged);

    setWindowTitle(QStringLiteral("LOMBRIX - Demultiplex"));
    setAcceptDrops(true);
    // Wider than the 290 pixels a type name column of 240 leaves room for:
    // the id and sub-type columns would be cut off.
    resize(kTypeColumnWidth + 2 * kIdColumnWidth + 60, 430);
    browse->setFocus();
}

// Proposes a name beside the input that no file has yet. For "film.ts", extension ".m2v" and id
// 0x31 it tries "film.m2v", then "film_0x31.m2v", then "film_0x31_2.m2v" and upwards. A substream
// id of 0 or more adds a second tag, such as "_0xBD_0x80". The extension is appended as given, so
// it must bring its own dot. Only the last suffix is cut from the input: "a.b.ts" has the base
// "a.b".
QString proposedExtractName(const QString& input, const QString& extension, int id, int substreamId)
{
    const QFileInfo info(input);
    const QDir folder = info.dir();
    const QString base = info.completeBaseName();
    QString candidate = folder.filePath(base + extension);
    if (!QFileInfo::exists(candidate))
        return candidate;
    QString tagged = base + QStringLiteral("_0x") + QString::number(id, 16).toUpper();
    if (substreamId >= 0)
        tagged += QStringLiteral("_0x") + QString::number(substreamId, 16).toUpper();
    candidate = folder.filePath(tagged + extension);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder.filePath(tagged + QStringLiteral("_%1").arg(n) + extension);
    return candidate;
}

// One text serves both the box in this window and whoever listens to logMessage.
void DemuxWindow::report(const QString& text)
{
    results_->appendPlainText(text);
    emit logMessage(text);
}

// Replaces the dialog's usual accept, so the Demux button asks for an output name and leaves the
// window open for further streams.
void DemuxWindow::accept()
{
    // The cast holds because fill puts nothing but InspectItem objects into the tree. fill gives
    // an id to stream rows only, and an item with id 0 has nothing to extract.
    const auto* item = static_cast<const InspectItem*>(tree_->currentItem());
    if (!item || item->id == 0 || currentFile_.isEmpty())
        return;
    const QString suggested = proposedExtractName(
        currentFile_, QString::fromStdString(extractExtension(item->contentType, item->layer)), item->id,
        item->substreamId);
    // An empty name means that the user cancelled, and nothing is written or reported.
    const QString out = QFileDialog::getSaveFileName(this, QString(), suggested, streamFileFilter());
    if (!out.isEmpty())
        demuxTo(out);
}

// Writes the selected stream to outPath and returns true only for a completed run. It repeats the
// tests of accept, so it can also be called directly with a path.
bool DemuxWindow::demuxTo(const QString& outPath)
{
    const auto* item = static_cast<const InspectItem*>(tree_->currentItem());
    if (!item || item->id == 0 || currentFile_.isEmpty())
        return false;
    ExtractSelection selection;
    // These three describe the file as inspectFile last found it, so they belong to currentFile_
    // and must change together with it.
    selection.container = container_;
    selection.packetSize = packetSize_;
    selection.startOffset = dataOffset_;
    selection.id = item->id;
    selection.substreamId = item->substreamId;

    QString text = QStringLiteral("Writing %1 of %2")
                       .arg(QString::fromStdString(selectionName(selection)),
                            QFileInfo(currentFile_).fileName());
    // The duration is left out when it is zero or negative, as neither gives a useful estimate.
    if (duration_ > 0)
        text += QStringLiteral(" (about %1 s of play time)").arg(duration_);
    QProgressDialog progress(text, QStringLiteral("Cancel"), 0, kProgressSteps, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    // Zero shows the dialog at once instead of after Qt's default delay.
    progress.setMinimumDuration(0);
    // With automatic reset, reaching the last step would reset and hide the dialog while the pass
    // may still be finishing.
    progress.setAutoReset(false);
    progress.setValue(0);

    const std::string input = inspectedName(currentFile_);
    const std::string output = toByteString(outPath);
    // The callback is handed a reference to the local dialog, which lives until the end of this
    // method.
    const ExtractResult result = extractToFile(
        input, output, selection, [&progress](std::int64_t done, std::int64_t total) {
            // With 500 of 2000 bytes done the bar stands at 250; an unknown total keeps it at 0,
            // which avoids dividing by zero.
            progress.setValue(total > 0 ? static_cast<int>(done * kProgressSteps / total) : 0);
            // Keeps the window and the Cancel button alive during the pass.
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
    progress.close();

    const QString summary = fromByteString(extractSummary(selection, input, output, result));
    report(summary);
    // A cancel was the user's own wish, so it is only logged; other failures also bring up a
    // message box.
    if (result.status != ExtractStatus::Done && result.status != ExtractStatus::Cancelled)
        QMessageBox::critical(this, windowTitle(), summary);
    return result.status == ExtractStatus::Done;
}

void DemuxWindow::check()
{
    checkFile();
}

// Returns the result dialog, or null when there was nothing to check, the user cancelled or the
// file could not be read. The dialog deletes itself on closing, so a caller must not use the
// pointer after that.
CheckDialog* DemuxWindow::checkFile()
{
    // The button's state doubles as the mark of a checkable file: inspectFile enables it only for
    // an MPEG-2 transport stream.
    if (currentFile_.isEmpty() || !checkButton_->isEnabled())
        return nullptr;
    CheckOptions options;
    options.file = inspectedName(currentFile_);
    // Index 0 leaves the option at its default, index 1 selects ATSC and index 2 DVB, so the order
    // of the box's entries must not change without this line.
    if (ac3Buffer_->currentIndex() > 0)
        options.ac3Buffer = ac3Buffer_->currentIndex() == 2 ? Ac3Buffer::Dvb : Ac3Buffer::Atsc;
    const QString shown = fromByteString(options.file);

    QProgressDialog progress(QStringLiteral("Checking %1").arg(QFileInfo(currentFile_).fileName()),
                             QStringLiteral("Cancel"), 0, kProgressSteps, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setValue(0);
    options.progress = checkProgress;
    // The address of the local dialog is valid here because the check returns before the dialog
    // goes out of scope.
    options.progressUserData = &progress;
    const CheckReport report = checkTransportStream(options);
    progress.close();

    // A cancelled run is sorted out before the verdict is formed, since a partly read file must
    // not be shown as a result.
    if (report.cancelled) {
        // The local variable report hides the method of the same name, hence the explicit this.
        this->report(QStringLiteral("Check: %1 cancelled").arg(shown));
        return nullptr;
    }
    const QString summary = QStringLiteral("Check: %1: %2").arg(shown, checkVerdict(report));
    this->report(summary);
    if (report.status == CheckStatus::Unreadable) {
        QMessageBox::critical(this, windowTitle(), summary);
        return nullptr;
    }
    auto* dialog = new CheckDialog(report, this);
    // Each check opens a dialog of its own; without this attribute every closed one would stay in
    // memory until this window is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void DemuxWindow::open()
{
    const QString name = QFileDialog::getOpenFileName(this, QString(), currentFile_, multiplexFileFilter());
    if (!name.isEmpty())
        inspectFile(name);
}

void DemuxWindow::listChanged(QTreeWidgetItem* item)
{
    // Program and root rows keep the id 0 and turn the button off. For a null item its state is
    // left alone, which is why inspectFile disables it itself.
    if (item)
        actionButton_->setEnabled(static_cast<const InspectItem*>(item)->id != 0);
    showDetails(item);
}

void DemuxWindow::showDetails(const QTreeWidgetItem* item)
{
    // The text is built anew from the file's line each time, so a null item or one without an id
    // brings back the file's line alone.
    QString text = fileDetails_;
    if (const auto* entry = static_cast<const InspectItem*>(item); entry && entry->id != 0) {
        text += QStringLiteral("\n%1: %2").arg(entry->text(0), entry->details.isEmpty()
                                                                   ? QStringLiteral("no details probed")
                                                                   : entry->details);
    }
    details_->setText(text);
}

void DemuxWindow::enablePktLimit(int)
{
}

void DemuxWindow::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    event->accept();
}

// This looks only at the kind of data offered. Text that names no local file is still accepted
// here, and dropEvent then ignores it.
void DemuxWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void DemuxWindow::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    const QString path = droppedFile(event->mimeData());
    if (!path.isEmpty())
        inspectFile(path);
}

// Identifies the file and, on success, makes it the window's current one. A file that cannot be
// identified or is an elementary stream is turned down with a message before anything is stored,
// so the tree, the buttons and the file shown stay those of the previous one.
bool DemuxWindow::inspectFile(const QString& path)
{
    const std::string name = inspectedName(path);
    const QString shown = fromByteString(name);
    noteFileSize(name);
    // Codes below 1 are failures and name their own message; the others tell the container. The
    // calls below that take no file name read what this identification left behind, so no other
    // one may come between.
    const int code = identifyFile(name, kDemuxBlockSize);
    if (code < 1) {
        QMessageBox::critical(this, QStringLiteral("LOMBRIX - Identification Error"),
                              QStringLiteral("%1: %2").arg(
                                  QString::fromStdString(identificationText(code)), shown));
        return false;
    }
    if (isElementary(identifiedKind(code))) {
        QMessageBox::information(this, windowTitle(),
                                 shown + QStringLiteral(" is an elementary stream.\nThere is nothing to demux."));
        return false;
    }
    tree_->clear();
    // The path is kept as it was given; inspectedName trims and encodes it again wherever the file
    // is opened.
    currentFile_ = path;
    label_->setToolTip(path);
    showFileName();
    actionButton_->setEnabled(false);
    duration_ = identificationInfo(kInfoDuration, 0, 0);
    const IdentifyResult& r = identifyResult();
    container_ = code;
    packetSize_ = r.packetSize;
    dataOffset_ = r.dataOffset;
    // Only this container can be checked, so both the button and the AC-3 choice follow it and are
    // switched off again for a program stream.
    const bool checkable = code == kIdentMpeg2Transport;
    checkButton_->setEnabled(checkable);
    ac3Buffer_->setEnabled(checkable);
    std::string sizeText;
    noteFileSize(name, &sizeText);
    // A duration of zero is shown as "0 s" and a negative one as "unknown".
    fileDetails_ = QStringLiteral("Size: %1    Duration: %2")
                       .arg(QString::fromStdString(sizeText),
                            duration_ >= 0 ? QStringLiteral("%1 s").arg(duration_) : QStringLiteral("unknown"));
    fileDetails_ += code == kIdentMpeg2Transport ? QStringLiteral("    Transport rate: ") + rateText(r.transportRate)
                                                 : QStringLiteral("    Mux rate: ") + rateText(r.muxRate);
    fill(code);
    // Nothing is selected in the new tree yet, so only the file's line is shown; it has to be
    // complete by now.
    showDetails(nullptr);
    return true;
}

void DemuxWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // How much of the path fits depends on the label's width, so the shortened text is made again
    // from the full path.
    if (!currentFile_.isEmpty())
        showFileName();
}

// A long path is shortened in its middle so that the file name stays visible.
void DemuxWindow::showFileName()
{
    // The label may be very narrow, as its size policy is Ignored; at least 50 pixels are assumed,
    // so that some of the name is left.
    label_->setText(label_->fontMetrics().elidedText(currentFile_, Qt::ElideMiddle,
                                                     std::max(label_->width(), 50)));
}

// Builds the tree from the listing in one pass. Each entry hangs on the root or program item
// created last, so the listing has to bring the root before everything else and a program before
// its streams. The columns are set on every call, because the file before may have had a different
// number of them.
void DemuxWindow::fill(int code)
{
    const DemuxListing listing = listIdentification(code);
    if (code == kIdentMpeg2Transport) {
        tree_->setColumnCount(2);
        tree_->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("PID")});
    } else if (listing.substreams) {
        tree_->setColumnCount(3);
        tree_->setHeaderLabels(
            {QStringLiteral("Type"), QStringLiteral("stream_id"), QStringLiteral("VOB Sub-type")});
        tree_->setColumnWidth(1, kIdColumnWidth);
    } else {
        tree_->setColumnCount(2);
        tree_->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("stream_id")});
    }
    // Read once, so that all rows of one listing use the same number format.
    const bool showHex = appPrefs().showHex;
    InspectItem* root = nullptr;
    InspectItem* program = nullptr;
    for (const ListedEntry& e : listing.entries) {
        const QString text = QString::fromStdString(e.text);
        if (e.kind == ListedEntry::Kind::Root) {
            root = new InspectItem(tree_);
            root->setIcon(0, code == kIdentMpeg2Transport ? transportRootIcon_ : programStreamRootIcon_);
            root->setText(0, text);
            root->setExpanded(true);
            continue;
        }
        if (e.kind == ListedEntry::Kind::Program) {
            program = new InspectItem(root, 0);
            program->setIcon(0, programIcon_);
            program->setText(0, text);
            program->setExpanded(true);
            continue;
        }
        // Depth 2 is a stream inside a program; a stream at another depth hangs directly on the
        // root.
        auto* item = new InspectItem(e.depth == 2 ? program : root, e.contentType);
        const int t = e.contentType;
        // The SMPTE icon is used in a transport stream only; the same content type elsewhere gets
        // the general icon, as do all types not named here.
        if (t == kContentMpeg1Video || t == kContentMpeg2Video || t == kContentH264Video)
            item->setIcon(0, videoIcon_);
        else if (t == kContentMpegAudio || t == kContentAc3 || t == kContentAac ||
                 t == kContentEac3 || t == kContentDts)
            item->setIcon(0, audioIcon_);
        else if (t == kContentSmpte302m && code == kIdentMpeg2Transport)
            item->setIcon(0, smpteIcon_);
        else
            item->setIcon(0, otherIcon_);
        item->setText(0, text);
        item->id = e.id;
        item->substreamId = e.substreamId;
        item->bitRate = e.bitRate;
        item->layer = e.layer;
        // Without a probe the details stay empty, and showDetails then writes "no details probed".
        if (const StreamProbe* probe = listedProbe(e))
            item->details = QString::fromStdString(probeDetails(*probe));
        // This comes last, when the ids and the other values of the item have been set.
        item->makeColumnTexts(showHex);
    }
}
