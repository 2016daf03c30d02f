// The main window: the configuration tree above the message view, the file,
// edit, run and help actions and the open parameter windows. It owns the
// current configuration and works on its records directly; its documents,
// tree edits, settings and run are classes of their own over its state.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "config/config_records.h"
#include "gui/documents.h"
#include "gui/edit_history.h"
#include "gui/mux_run.h"
#include "gui/settings.h"
#include "gui/tree_edit.h"

class ConfigModel;
class DemuxWindow;
class ParamDialog;
class QAction;
class QMenu;
class QTextEdit;
class TSTree;
struct QvlInput;

// The one modified flag of the process: something changed since the last load or save.
bool configModified();
void setConfigModified(bool modified);

class QvlWindow : public QMainWindow {
    Q_OBJECT
public:
    QvlWindow();
    ~QvlWindow() override;

    bool maybeSave(const QString& title);
    bool applyPendingChanges(const QString& title);
    ParamDialog* openParamDialog(QvlInput* node);
    void closeParamDialogs();
    void closeParamDialog(const QvlInput* node);
    void refreshParamDialog(const QvlInput* node);

    // The documents (documents.h).
    bool loadConfig(const QString& path) { return documents.loadConfig(path); }
    bool saveConfig(const QString& path) { return documents.saveConfig(path); }
    bool writeConfigFile(const QString& path, QString* reason = nullptr)
    {
        return documents.writeConfigFile(path, reason);
    }
    bool verifyConfig(bool repair) { return documents.verifyConfig(repair); }

    // The tree (tree_edit.h).
    void installModel() { edits.installModel(); }
    void closeConfig() { edits.closeConfig(); }
    void updateActions() { edits.updateActions(); }
    void insertStream(const QString& path, long type) { edits.insertStream(path, type); }
    int selectStreamType(QWidget* parent, const QString& title, const QString& label = {})
    {
        return edits.selectStreamType(parent, title, label);
    }

    // The run (mux_run.h).
    bool checkInputs() { return run.checkInputs(); }
    double estimateDuration() { return run.estimateDuration(); }

    // The settings (settings.h).
    void readSettings() { settings.readSettings(); }
    void writeSettings() { settings.writeSettings(); }
    void keepDialogLayout(const ParamDialog* dialog) { settings.keepDialogLayout(dialog); }
    void updateRecentFiles(const QString& path = QString()) { settings.updateRecentFiles(path); }

    // Undo and Redo: an edit just made to the configuration, and a new
    // document with nothing to undo.
    void recordEdit(const QString& text);
    void resetHistory();

    // The window's state, for the other windows and the tests; its widgets
    // and actions are found by their object names.
    TransportParams* configuration() const { return config.get(); }
    ConfigModel* configModel() const { return model.get(); }
    const QString& currentFile() const { return curFile; }
    const QStringList& recentList() const { return recentFiles; }
    const std::vector<ParamDialog*>& paramDialogs() const { return dialogs; }

public slots:
    void newConfig() { documents.newConfig(); }
    void open() { documents.open(); }
    void openRecent();
    // True when the configuration was written (or there is none to write).
    bool save() { return documents.save(); }
    bool saveAs() { return documents.saveAs(); }
    void addStream() { edits.addStream(); }
    void addVideo() { edits.addVideo(); }
    void addAudio() { edits.addAudio(); }
    void rmStream() { edits.rmStream(); }
    void editParam() { edits.editParam(); }
    void listClicked(const QModelIndex& index) { edits.listClicked(index); }
    void listSelect(const QModelIndex& index) { edits.listSelect(index); }
    void itemMenu(const QPoint& point) { edits.itemMenu(point); }
    void listDrop(const QModelIndex& index, const QString& path) { edits.listDrop(index, path); }
    void paramUpdate(const QvlInput* node) { edits.paramUpdate(node); }
    void mux() { run.mux(); }
    void editPrefs() { settings.editPrefs(); }
    void demux();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Each works on the window's state below.
    friend class ConfigDocuments;
    friend class TreeEdits;
    friend class WindowSettings;
    friend class MuxRun;

    void createActions();
    void createMenus();
    void createToolBar();
    QvlInput* currentNode() const { return edits.currentNode(); }
    // Applies every window with pending edits; false when one was refused.
    bool applyAllPending();
    ParamDialog* findParamDialog(const QvlInput* node) const;
    // Puts a configuration of the history back, with its tree, and its
    // parameter windows on the entries they showed.
    void restoreConfig(const TransportParams& state);

    QMenu* fileMenu = nullptr;
    std::array<QAction*, 5> recentFileActs{};
    QAction* recentSeparator = nullptr;
    QStringList recentFiles;
    QAction* newAct = nullptr;
    QAction* openAct = nullptr;
    QAction* saveAct = nullptr;
    QAction* saveAsAct = nullptr;
    QAction* insertFileAct = nullptr;
    QAction* insertVideoAct = nullptr;
    QAction* insertAudioAct = nullptr;
    QAction* removeAct = nullptr;
    QAction* paramsAct = nullptr;
    QAction* muxAct = nullptr;
    DemuxWindow* demuxWindow = nullptr;
    QString curFile;
    std::unique_ptr<TransportParams> config;
    TSTree* tree = nullptr;
    std::unique_ptr<ConfigModel> model;
    QTextEdit* messages = nullptr;
    std::vector<ParamDialog*> dialogs;
    // The progress dialog of the run in progress, null between runs.
    class QProgressDialog* runDialog = nullptr;
    bool closeAfterRun = false;
    EditHistory history;

    ConfigDocuments documents{*this};
    TreeEdits edits{*this};
    WindowSettings settings{*this};
    MuxRun run{*this};
};
