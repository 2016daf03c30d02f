// The Demux window: the user picks or drops a transport, program or system
// stream file, sees its programs and elementary streams as a tree, and writes
// the selected stream's elementary stream to a file; a transport stream can
// also be checked for compliance, with the report and plots in a dialog.
#pragma once
#include <cstdint>

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTreeWidgetItem>

class CheckDialog;
class InspectItem;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The name the Demux window proposes for writing a stream of input: beside
// it, named after it with the stream's extension, and never a file that
// exists (the input's own elementary stream may sit beside it): the PID or
// stream_id is added, then a number.
QString proposedExtractName(const QString& input, const QString& extension, int id, int substreamId);

class DemuxWindow : public QDialog {
    Q_OBJECT
public:
    explicit DemuxWindow(QWidget* parent);

    // Identifies the file and fills the tree; false (tree unchanged) when it
    // is not a multiplexed file, after telling the user why.
    bool inspectFile(const QString& path);
    // Writes the selected stream of the current file to outPath with a
    // progress dialog; false when nothing was written (error or Cancel).
    bool demuxTo(const QString& outPath);
    // Checks the current transport stream with a progress dialog and shows
    // the result in a new non-modal dialog, which it returns; null when the
    // check was cancelled or the file could not be read (after telling why).
    CheckDialog* checkFile();

    // Its widgets are found by their object names: "tree", "file",
    // "demux", "check", "ac3Buffer", "details", "results".
    const QString& currentFile() const { return currentFile_; }
    std::int64_t durationEstimate() const { return duration_; }

signals:
    // The plain-text summary line of a demultiplexing or a check, for the
    // message view.
    void logMessage(const QString& text);

public slots:
    void accept() override;
    void open() override;
    void listChanged(QTreeWidgetItem* item);
    void enablePktLimit(int state);
    void check();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill(int code);
    void showFileName();
    void showDetails(const QTreeWidgetItem* item);
    void report(const QString& text);

    QString currentFile_;
    QIcon transportRootIcon_;
    QIcon programStreamRootIcon_;
    QIcon programIcon_;
    QIcon videoIcon_;
    QIcon audioIcon_;
    QIcon smpteIcon_;
    QIcon otherIcon_;
    QLabel* label_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* details_ = nullptr;
    QPlainTextEdit* results_ = nullptr;
    QString fileDetails_;
    QPushButton* actionButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QComboBox* ac3Buffer_ = nullptr;
    std::int64_t duration_ = 0;
    // How the current file is laid out, kept from its identification since
    // the identification result is process-wide and may be replaced.
    int container_ = 0;
    int packetSize_ = 188;
    std::int64_t dataOffset_ = 0;
};
