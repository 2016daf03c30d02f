// The main window: the configuration tree above the message view, the file,
// edit, run and help actions, the open parameter windows and the settings.
// It owns the current configuration and works on its records directly.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "config/config_records.h"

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

    // False when the file did not open (the reason has been shown); the
    // window then has no configuration.
    bool loadConfig(const QString& path);
    // False when the file could not be written; the reason has been shown then.
    bool saveConfig(const QString& path);
    bool writeConfigFile(const QString& path, QString* reason = nullptr);
    bool verifyConfig(bool repair);

    void installModel();
    void closeConfig();
    // Enables what needs a configuration, a program or a stream entry.
    void updateActions();
    void insertStream(const QString& path, long type);
    // label replaces "Select type:" when given.
    int selectStreamType(QWidget* parent, const QString& title, const QString& label = {});

    bool checkInputs();
    double estimateDuration();

    void readSettings();
    void writeSettings();
    // Takes a parameter window's size and open sections as its kind's, for
    // the next window of the kind and the next start.
    void keepDialogLayout(const ParamDialog* dialog);
    void updateRecentFiles(const QString& path = QString());

    // What the other windows and the tests look at.
    TransportParams* configuration() const { return config.get(); }
    ConfigModel* configModel() const { return model.get(); }
    TSTree* treeView() const { return tree; }
    QTextEdit* messageView() const { return messages; }
    const QString& currentFile() const { return curFile; }
    const QStringList& recentList() const { return recentFiles; }
    const std::vector<ParamDialog*>& paramDialogs() const { return dialogs; }
    QAction* recentAction(int slot) const { return recentFileActs[static_cast<std::size_t>(slot)]; }
    QAction* recentSeparatorAction() const { return recentSeparator; }
    QMenu* fileMenuOf() const { return fileMenu; }
    QAction* newAction() const { return newAct; }
    QAction* openAction() const { return openAct; }
    QAction* saveAction() const { return saveAct; }
    QAction* insertFileAction() const { return insertFileAct; }
    QAction* insertVideoAction() const { return insertVideoAct; }
    QAction* insertAudioAction() const { return insertAudioAct; }
    QAction* removeAction() const { return removeAct; }
    QAction* paramsAction() const { return paramsAct; }
    QAction* muxAction() const { return muxAct; }

public slots:
    void newConfig();
    void open();
    void openRecent();
    // True when the configuration was written (or there is none to write).
    bool save();
    bool saveAs();
    void addStream();
    void addVideo();
    void addAudio();
    void rmStream();
    void editParam();
    void listClicked(const QModelIndex& index);
    void listSelect(const QModelIndex& index);
    void itemMenu(const QPoint& point);
    void listDrop(const QModelIndex& index, const QString& path);
    void paramUpdate(const QvlInput* node);
    void mux();
    void editPrefs();
    void demux();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    QvlInput* currentNode() const;
    // Applies every window with pending edits; false when one was refused.
    bool applyAllPending();
    ParamDialog* findParamDialog(const QvlInput* node) const;
    QString directoryOf(const QString& path) const;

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
};
