// Extraction of one elementary stream from a transport, program or system
// stream: the PES payloads of a PID, or of a stream_id (and private_stream_1
// substream, without the substream's header bytes). Works on the whole file
// in constant memory; the Demux window, the console probe and the fuzz
// target share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ExtractSelection {
    int container = 0;         // kIdentMpeg1System, kIdentMpeg2Program or kIdentMpeg2Transport
    int packetSize = 188;      // transport stream: 188 or 204
    std::int64_t startOffset = 0;  // first packet or pack header in the file
    int id = 0;                // PID, or stream_id
    int substreamId = -1;      // private_stream_1 substream, -1 for the whole stream
};

// Receives the elementary stream; false stops the extraction (write error).
using ExtractSink = std::function<bool(const std::uint8_t* data, std::size_t n)>;
// Told the bytes read so far and the file size; false cancels.
using ExtractProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Takes the container bytes in pieces of any size and hands the selected
// stream's payload bytes to the sink as they come.
class ElementaryExtractor {
public:
    ElementaryExtractor(const ExtractSelection& selection, ExtractSink sink);
    ~ElementaryExtractor();
    ElementaryExtractor(const ElementaryExtractor&) = delete;
    ElementaryExtractor& operator=(const ElementaryExtractor&) = delete;

    // False once the sink has refused bytes.
    bool feed(const std::uint8_t* data, std::size_t n);
    std::int64_t bytesWritten() const;
    std::int64_t pesPackets() const;  // PES packets whose payload was taken

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SameFile: the output names the input itself, which opening it for writing
// would destroy.
enum class ExtractStatus { Done, Cancelled, OpenError, CreateError, WriteError, ReadError, SameFile };

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Done;
    std::int64_t bytesRead = 0;
    std::int64_t bytesWritten = 0;
    std::int64_t pesPackets = 0;
};

// Writes the selected stream of input to output. On any outcome but Done the
// partial output file is removed.
ExtractResult extractToFile(const std::string& input, const std::string& output,
                            const ExtractSelection& selection, const ExtractProgress& progress);

// The selection of the stream the last identification listed as id (and
// substream), taking the container, packet size and start from it; false when
// the last identification holds no such stream.
bool selectIdentifiedStream(int id, int substreamId, ExtractSelection& selection);
// Reads "0x100", "256" or "0xbd:0x80" into id and substream id.
bool parseStreamSelector(const std::string& text, int& id, int& substreamId);

// The file name extension for a content type (and layer for MPEG audio).
std::string extractExtension(int contentType, int layer);
// "PID 0x100" or "stream_id 0xbd:0x80".
std::string selectionName(const ExtractSelection& selection);
// The one-line summary of an extraction for a message view or a console.
std::string extractSummary(const ExtractSelection& selection, const std::string& input,
                           const std::string& output, const ExtractResult& result);
