// One entry of the Demux window's tree: a root, a program or an elementary
// stream, with what the identification found of it.
#pragma once
#include <QString>
#include <QTreeWidgetItem>

// One entry of the tree: a root, a program or an elementary stream.
class InspectItem : public QTreeWidgetItem {
public:
    explicit InspectItem(QTreeWidget* tree, int contentType = 0);
    InspectItem(QTreeWidgetItem* parent, int contentType);

    // Makes the column texts from id and substreamId (hex when showHex).
    void makeColumnTexts(bool showHex);

    int contentType = 0;
    int id = 0;            // PID, or stream_id; 0 for roots and programs
    int substreamId = -1;  // private_stream_1 substream, -1 none
    int bitRate = 0;       // bits per second as probed, 0 none
    int layer = 0;         // MPEG audio layer, for the suggested file name
    QString details;       // what the probe found, in a few words; empty for none
};
