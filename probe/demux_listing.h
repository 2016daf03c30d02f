// The structure of the last identified multiplexed file as the Demux window
// and the console probe list it: a root, the programs of a transport stream,
// and the elementary streams with their kind and PID or stream_id.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ListedEntry {
    enum class Kind { Root, Program, Stream } kind = Kind::Stream;
    int depth = 0;        // 0 root, 1 program or packet stream, 2 transport stream
    int contentType = 0;  // as probed; 0 for roots and programs
    int layer = 0;        // MPEG audio layer, 0 otherwise
    int id = 0;           // PID or stream_id; 0 for roots and programs
    int substreamId = -1;
    int streamType = 0;
    int bitRate = 0;      // bits per second as probed, 0 none
    int number = 0;       // program_number of a program entry
    std::string text;     // the entry's name
};

struct DemuxListing {
    int code = 0;  // identification code the listing was made for (5, 6 or 7)
    bool substreams = false;
    std::vector<ListedEntry> entries;  // in tree order, parents before children
};

// Walks the identification items of the last result; empty for codes other
// than 5, 6 and 7.
DemuxListing listIdentification(int code);

struct StreamProbe;
// The probed details of one stream or elementary file in a few words, as the
// console probe prints them and the Demux window shows them.
std::string probeDetails(const StreamProbe& probe);
// The probe of a listed stream in the last result; null for roots and programs.
const StreamProbe* listedProbe(const ListedEntry& entry);
