/*
 * Pulls one elementary stream out of an MPEG transport, program or system stream and passes its
 * payload, without PES headers, to a sink or a file. Input arrives in pieces of any size, so both
 * demultiplexing paths keep their position between calls: one gathers transport packets and
 * filters them by PID, the other walks start codes and packet lengths. Both announce a PES packet
 * with start() and hand its bytes to push() of the same PesParser. A sink that refuses bytes sends
 * false back up to feed(), which stays failed from then on. The remaining functions build a
 * selection from identification results or typed text and word the outcome.
 */
#include "probe/demux_extract.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "probe/identify.h"
#include "probe/ts_packet.h"

namespace {

// Stands for a PES packet whose length field is 0: it runs until the next start() call.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
// Payload ends at this offset in a transport packet, so the 16 extra bytes of a 204-byte packet
// never reach the parser.
constexpr std::size_t kTsHeader = 188;
constexpr std::size_t kReadChunk = 65536;

// Stream ids whose PES packets carry no optional header: program_stream_map,
// padding, private_stream_2, ECM, EMM, DSMCC, H.222.1 type E, directory.
bool headerlessStreamId(int c)
{
    return c == 0xBC || c == 0xBE || c == 0xBF || c == 0xF0 || c == 0xF1 || c == 0xF2 ||
           c == 0xF8 || c == 0xFF;
}

// Bytes in front of the audio of a private_stream_1 substream: the id, the
// frame count and the first access unit pointer for audio substreams; only the
// id for the others (subpictures).
std::size_t substreamHeaderBytes(int sub)
{
    return sub >= 0x80 && sub <= 0xCF ? 4 : 1;
}

// One PES packet of the selected stream at a time: its header is collected
// (it may arrive across transport packets), then its payload goes to the sink.
class PesParser {
public:
    // A negative substream turns the substream check off. The sink is kept by reference, so it
    // must outlive the parser.
    PesParser(bool mpeg1, int substream, ExtractSink& sink) :
        mpeg1_(mpeg1), substream_(substream), sink_(sink)
    {
    }

    // Drops whatever is left of the previous packet, finished or not. Until the first call the
    // parser is inactive and push() ignores its input.
    void start()
    {
        active_ = true;
        header_.clear();
        headerDone_ = false;
        pos_ = 0;
        total_ = kUnbounded;
        payloadStart_ = 0;
    }

    // False when the sink refused bytes.
    bool push(const std::uint8_t* p, std::size_t n)
    {
        // Bytes of an inactive packet are swallowed and still return true: a foreign substream or
        // a bad header is no failure, only a refusing sink is.
        while (n > 0 && active_) {
            if (pos_ >= total_) {
                active_ = false;  // stuffing behind a bounded packet
                break;
            }
            if (!headerDone_) {
                // The header is taken byte by byte because analyse() must judge after each one
                // whether it is complete. The collected bytes survive the call, so a header cut by
                // a packet boundary simply continues.
                header_.push_back(*p);
                ++p;
                --n;
                ++pos_;
                analyse();
                continue;
            }
            std::size_t take = n;
            if (total_ != kUnbounded)
                take = static_cast<std::size_t>(std::min<std::int64_t>(take, total_ - pos_));
            // Substream header bytes can still lie ahead when the header is declared done. With a
            // 14-byte PES header and an audio substream, the id is the 15th byte and the payload
            // starts at 18, so pos_ is 15 and 3 bytes are skipped here.
            std::size_t skip = 0;
            if (pos_ < payloadStart_)
                skip = static_cast<std::size_t>(std::min<std::int64_t>(take, payloadStart_ - pos_));
            if (take > skip) {
                if (!sink_(p + skip, take - skip))
                    return false;
                // Counted only after the sink has accepted the whole piece, so a partly written
                // piece is not included.
                written_ += static_cast<std::int64_t>(take - skip);
            }
            p += take;
            n -= take;
            pos_ += static_cast<std::int64_t>(take);
        }
        return true;
    }

    std::int64_t written() const { return written_; }
    std::int64_t packets() const { return packets_; }

private:
    // Decides, from the header bytes held, whether more are needed, the
    // packet is not ours, or the payload starts.
    void analyse()
    {
        // Runs again for each new header byte and works from the start of the buffer every time,
        // so it needs no parsing state of its own.
        const std::size_t have = header_.size();
        const std::uint8_t* h = header_.data();
        if (have < 6)
            return;
        // Tested at exactly six bytes, so the start code and length are evaluated once per packet.
        if (have == 6) {
            if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
                active_ = false;
                return;
            }
            // The length field counts the bytes behind itself, hence the 6 added: bytes 0x00 0x1A
            // give 26 and a total of 32.
            const std::int64_t length = (h[4] << 8) | h[5];
            total_ = length ? 6 + length : kUnbounded;
        }
        std::size_t headerLength = 0;
        // False means either that more bytes are awaited or that need() has just given the packet
        // up.
        if (!headerLength_(h, have, headerLength))
            return;
        std::size_t start = headerLength;
        if (substream_ >= 0) {
            // The substream id is the first byte behind the PES header, so one byte more than the
            // header is required before the packet can be accepted or dropped.
            if (have < headerLength + 1) {
                need(headerLength + 1);
                return;
            }
            if (h[headerLength] != substream_) {
                active_ = false;
                return;
            }
            start = headerLength + substreamHeaderBytes(substream_);
        }
        headerDone_ = true;
        payloadStart_ = static_cast<std::int64_t>(start);
        if (payloadStart_ > total_) {
            active_ = false;  // the header runs past the packet
            return;
        }
        // Counts packets accepted for extraction, including those whose payload turns out to be
        // empty.
        ++packets_;
    }

    // Whether the header length is known; asks for more bytes otherwise.
    bool headerLength_(const std::uint8_t* h, std::size_t have, std::size_t& length)
    {
        const int c = h[3];
        if (headerlessStreamId(c) || (mpeg1_ && (c == 0xBE || c == 0xBF))) {
            length = 6;
            return true;
        }
        if (!mpeg1_) {
            // Byte 8 holds the length of the optional fields, so nine bytes are needed first. A
            // value of 5, as with a lone PTS, gives a header of 14.
            if (have < 9)
                return need(9);
            length = 9 + std::size_t{h[8]};
            return have >= length || need(length);
        }
        // An MPEG-1 header has no length field and must be walked: up to 16 stuffing bytes of
        // 0xFF, an optional two-byte buffer size starting with bits 01, then the time stamps. The
        // top four bits 0010 mean a PTS in 5 bytes, 0011 a PTS and DTS in 10, and 0x0F stands for
        // neither.
        std::size_t off = 6;
        for (int stuffing = 0; off < have && h[off] == 0xFF && stuffing < 16; ++stuffing)
            ++off;
        if (off >= have)
            return need(off + 1);
        if ((h[off] >> 6) == 1) {
            off += 2;
            if (off >= have)
                return need(off + 1);
        }
        if ((h[off] >> 4) == 2)
            length = off + 5;
        else if ((h[off] >> 4) == 3)
            length = off + 10;
        else if (h[off] == 0x0F)
            length = off + 1;
        else
            length = off;
        return have >= length || need(length);
    }

    // More header bytes are needed; a header longer than its packet is not read.
    bool need(std::size_t bytes)
    {
        // Returns false in both cases, so callers can end with it directly. Asking for exactly
        // total_ bytes is still allowed, as a packet may consist of its header alone.
        if (static_cast<std::int64_t>(bytes) > total_)
            active_ = false;
        return false;
    }

    bool mpeg1_;
    int substream_;
    ExtractSink& sink_;
    bool active_ = false;
    bool headerDone_ = false;
    std::vector<std::uint8_t> header_;
    // pos_, total_ and payloadStart_ all count from the first byte of the start code, which makes
    // them directly comparable.
    std::int64_t pos_ = 0;
    std::int64_t total_ = kUnbounded;
    std::int64_t payloadStart_ = 0;
    std::int64_t written_ = 0;
    std::int64_t packets_ = 0;
};

}  // namespace

struct ElementaryExtractor::State {
    // pes is bound to the member sink, so sink must stay declared before pes and a State must not
    // be copied or moved. For a transport stream the PID alone selects, so the substream check is
    // switched off with -1.
    State(const ExtractSelection& s, ExtractSink k) :
        selection(s), sink(std::move(k)),
        pes(s.container == kIdentMpeg1System, s.container == kIdentMpeg2Transport ? -1 : s.substreamId, sink)
    {
        packetSize = s.packetSize == 204 ? 204 : 188;
        packet.reserve(204);
    }

    bool feedTransport(const std::uint8_t* p, std::size_t n);
    bool transportPacket(const std::uint8_t* p);
    bool feedPacketStream(const std::uint8_t* p, std::size_t n);

    ExtractSelection selection;
    ExtractSink sink;
    PesParser pes;
    bool failed = false;

    // transport stream
    std::size_t packetSize = 188;
    // Collects the current transport packet across calls; empty means that a sync byte has to be
    // found first.
    std::vector<std::uint8_t> packet;
    bool started = false;
    // Starts at -1, which no continuity counter equals, so the first packet is not mistaken for a
    // copy.
    int lastCc = -1;

    // program and system streams
    enum class Ps { Scan, Header, Skip, Feed } ps = Ps::Scan;
    // The last four bytes read, newest lowest. All ones keeps a start code from being completed by
    // bytes that were never read.
    std::uint32_t shift = 0xFFFFFFFFu;
    std::array<std::uint8_t, 24> head{};
    std::size_t headHave = 0;
    std::size_t headWant = 0;
    std::int64_t remaining = 0;
};

// True also covers packets that are passed over; false comes only from a sink that refused bytes.
bool ElementaryExtractor::State::transportPacket(const std::uint8_t* p)
{
    const TsPacketView v{p};
    if (v.pid() != selection.id || v.transportError())
        return true;
    // Leaves before lastCc is touched, because the counter does not advance on packets without
    // payload.
    if (!v.hasPayload())
        return true;
    // An adaptation field that fills or overruns the packet leaves no payload, and the subtraction
    // further down would wrap around.
    const std::size_t h = v.payloadStart();
    if (h >= kTsHeader)
        return true;
    // A packet sent twice carries the same continuity_counter; its copy is dropped.
    const int cc = v.continuityCounter();
    // An announced discontinuity allows the counter to take any value, so an equal one does not
    // prove a copy there.
    if (cc == lastCc && !v.discontinuity())
        return true;
    lastCc = cc;
    if (v.unitStart()) {
        started = true;
        pes.start();
    }
    // Reading can begin in the middle of a PES packet, whose tail is dropped until a packet with
    // the unit start flag arrives.
    if (!started)
        return true;
    return pes.push(p + h, kTsHeader - h);
}

bool ElementaryExtractor::State::feedTransport(const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        if (packet.empty()) {
            // Out of step: the next packet begins at the next sync byte.
            while (n > 0 && *p != 0x47) {
                ++p;
                --n;
            }
            if (n == 0)
                break;
        }
        // Never takes more than the packet still lacks, so the size can be tested for equality
        // below.
        const std::size_t take = std::min(n, packetSize - packet.size());
        packet.insert(packet.end(), p, p + take);
        p += take;
        n -= take;
        if (packet.size() == packetSize) {
            const bool ok = transportPacket(packet.data());
            packet.clear();
            if (!ok)
                return false;
        }
    }
    return true;
}

// Works as a state machine whose state outlives the call: Scan looks for a start code, Header
// collects the fixed fields, and Skip or Feed consumes the counted bytes that follow.
bool ElementaryExtractor::State::feedPacketStream(const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        switch (ps) {
        case Ps::Scan: {
            shift = (shift << 8) | *p;
            ++p;
            --n;
            // Bytes 00 00 01 E0 make shift 0x000001E0: the upper part is the prefix and 0xE0 the
            // code. Codes below 0xB9 belong to video data, not to the system layer, and are passed
            // over.
            if ((shift >> 8) == 0x000001 && (shift & 0xFF) >= 0xB9) {
                const std::uint8_t c = shift & 0xFF;
                shift = 0xFFFFFFFFu;
                if (c == 0xB9)
                    break;  // program end code
                head = {0, 0, 1, c};
                headHave = 4;
                // A pack header needs its fifth byte to tell MPEG-2 from MPEG-1; the other headers
                // need six bytes to include the length.
                headWant = c == 0xBA ? 5 : 6;
                ps = Ps::Header;
            }
            break;
        }
        case Ps::Header: {
            head[headHave++] = *p;
            ++p;
            --n;
            if (headHave < headWant)
                break;
            if (head[3] == 0xBA) {
                const bool mpeg2 = (head[4] >> 6) == 1;
                const std::size_t fixed = mpeg2 ? 14 : 12;
                // The first pass stops at five bytes and only raises the target to 14 or 12; the
                // second finds the header complete.
                if (headHave < fixed) {
                    headWant = fixed;
                    break;
                }
                remaining = mpeg2 ? (head[13] & 7) : 0;  // pack_stuffing_length
                ps = remaining ? Ps::Skip : Ps::Scan;
                break;
            }
            remaining = (head[4] << 8) | head[5];
            const bool ours = head[3] == selection.id;
            if (ours) {
                // The parser reads a packet from its start code, so the six bytes already consumed
                // here are replayed to it before the rest follows in Feed.
                pes.start();
                if (!pes.push(head.data(), 6))
                    return false;
            }
            // Counted bytes are stepped over without being searched, so a start code pattern
            // inside a packet is not taken for a new one.
            ps = remaining == 0 ? Ps::Scan : ours ? Ps::Feed : Ps::Skip;
            break;
        }
        case Ps::Skip:
        case Ps::Feed: {
            const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(remaining, n));
            if (ps == Ps::Feed && !pes.push(p, take))
                return false;
            p += take;
            n -= take;
            remaining -= static_cast<std::int64_t>(take);
            if (remaining == 0)
                ps = Ps::Scan;
            break;
        }
        }
    }
    return true;
}

ElementaryExtractor::ElementaryExtractor(const ExtractSelection& selection, ExtractSink sink) :
    state_(std::make_unique<State>(selection, std::move(sink)))
{
}

ElementaryExtractor::~ElementaryExtractor() = default;

bool ElementaryExtractor::feed(const std::uint8_t* data, std::size_t n)
{
    State& s = *state_;
    // After a refusal the sink is not called again, as the output would continue with a gap.
    if (s.failed)
        return false;
    const bool ok = s.selection.container == kIdentMpeg2Transport ? s.feedTransport(data, n)
                                                                   : s.feedPacketStream(data, n);
    s.failed = !ok;
    return ok;
}

std::int64_t ElementaryExtractor::bytesWritten() const
{
    return state_->pes.written();
}

std::int64_t ElementaryExtractor::pesPackets() const
{
    return state_->pes.packets();
}

ExtractResult extractToFile(const std::string& input, const std::string& output,
                            const ExtractSelection& selection, const ExtractProgress& progress)
{
    ExtractResult result;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
        result.status = ExtractStatus::OpenError;
        return result;
    }
    struct stat st {};
    // Used for progress reports only; 0 means the size could not be determined.
    const std::int64_t total = ::fstat(fileno(in), &st) == 0 ? st.st_size : 0;
    struct stat target {};
    // Device and inode also match when the same file is reached by another path or a link. This
    // must come before the output is opened, since mode "wb" would empty the input.
    if (::stat(output.c_str(), &target) == 0 && target.st_dev == st.st_dev &&
        target.st_ino == st.st_ino) {
        std::fclose(in);
        result.status = ExtractStatus::SameFile;
        return result;
    }
    std::FILE* out = std::fopen(output.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        result.status = ExtractStatus::CreateError;
        return result;
    }
    // Only a regular file is removed after a failure: a device or a pipe
    // named as the output is never unlinked.
    struct stat written {};
    const bool removable = ::fstat(fileno(out), &written) == 0 && S_ISREG(written.st_mode);
    // The lambda writes through out, so the file has to stay open until the last feed() call.
    ElementaryExtractor extractor(selection, [out](const std::uint8_t* d, std::size_t n) {
        return std::fwrite(d, 1, n, out) == n;
    });
    std::vector<std::uint8_t> chunk(kReadChunk);
    // bytesRead starts at the offset so that progress is a position in the whole file. If the seek
    // fails it keeps its initial value.
    if (selection.startOffset > 0 && std::fseek(in, static_cast<long>(selection.startOffset), SEEK_SET) == 0)
        result.bytesRead = selection.startOffset;
    while (true) {
        // Asked before every read, so a cancel takes effect within one chunk.
        if (progress && !progress(result.bytesRead, total)) {
            result.status = ExtractStatus::Cancelled;
            break;
        }
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got == 0) {
            if (std::ferror(in))
                result.status = ExtractStatus::ReadError;
            break;
        }
        result.bytesRead += static_cast<std::int64_t>(got);
        if (!extractor.feed(chunk.data(), got)) {
            result.status = ExtractStatus::WriteError;
            break;
        }
    }
    std::fclose(in);
    // Closing flushes buffered data, so a full disk may show up only here. An earlier status is
    // kept, because it names the first cause.
    if (std::fclose(out) != 0 && result.status == ExtractStatus::Done)
        result.status = ExtractStatus::WriteError;
    result.bytesWritten = extractor.bytesWritten();
    result.pesPackets = extractor.pesPackets();
    if (result.status != ExtractStatus::Done && removable)
        std::remove(output.c_str());
    else if (progress)
        progress(result.bytesRead, total);
    return result;
}

// The selection is overwritten even when the result is false; true means that the identified
// streams contain the requested one. Transport streams have no substreams here, so a substreamId
// of 0 or more finds nothing.
bool selectIdentifiedStream(int id, int substreamId, ExtractSelection& selection)
{
    const IdentifyResult& r = identifyResult();
    selection = ExtractSelection{};
    selection.container = r.type;
    selection.packetSize = r.packetSize;
    selection.startOffset = r.dataOffset;
    selection.id = id;
    selection.substreamId = substreamId;
    if (r.type == kIdentMpeg2Transport) {
        for (const auto& program : r.programs)
            for (const auto& s : program->streams)
                if (s->pid == id && substreamId < 0)
                    return true;
        return false;
    }
    if (r.type == kIdentMpeg1System || r.type == kIdentMpeg2Program) {
        for (const auto& s : r.packetStreams)
            if (s->streamId == id && s->substreamId == substreamId)
                return true;
    }
    return false;
}

// Accepts "id" or "id:substream", each decimal or 0x hexadecimal: "0xBD:0x80" gives 189 and 128.
// Without a colon substreamId becomes -1. On false the outputs may already be changed.
bool parseStreamSelector(const std::string& text, int& id, int& substreamId)
{
    const auto number = [](const std::string& t, int& value) {
        if (t.empty())
            return false;
        const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
        const std::string digits = hex ? t.substr(2) : t;
        // At most 8 digits are allowed and each is checked, so strtol sees no sign, blank or
        // trailing text. A lone "0x" is treated as decimal and fails on the x.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                std::string::npos)
            return false;
        const long v = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
        if (v > 0x1FFF)
            return false;
        value = static_cast<int>(v);
        return true;
    };
    const std::size_t colon = text.find(':');
    substreamId = -1;
    if (colon == std::string::npos)
        return number(text, id);
    return number(text.substr(0, colon), id) && number(text.substr(colon + 1), substreamId) &&
           substreamId <= 0xFF;
}

// The layer matters for MPEG audio only, where 0 selects .aac and values other than 0, 1 and 3
// give .mp2.
std::string extractExtension(int contentType, int layer)
{
    switch (contentType) {
    case kContentMpeg1Video: return ".m1v";
    case kContentMpeg2Video: return ".m2v";
    case kContentH264Video: return ".h264";
    case kContentMpegAudio:
        return layer == 0 ? ".aac" : layer == 1 ? ".mp1" : layer == 3 ? ".mp3" : ".mp2";
    case kContentAc3: return ".ac3";
    case kContentAac: return ".aac";
    case kContentEac3: return ".eac3";
    case kContentDts: return ".dts";
    case kContentSmpte302m: return ".302";
    }
    return ".bin";
}

std::string selectionName(const ExtractSelection& selection)
{
    char buf[64];
    if (selection.container == kIdentMpeg2Transport)
        std::snprintf(buf, sizeof buf, "PID 0x%x", selection.id);
    else if (selection.substreamId >= 0)
        std::snprintf(buf, sizeof buf, "stream_id 0x%x:0x%x", selection.id, selection.substreamId);
    else
        std::snprintf(buf, sizeof buf, "stream_id 0x%x", selection.id);
    return buf;
}

std::string extractSummary(const ExtractSelection& selection, const std::string& input,
                           const std::string& output, const ExtractResult& result)
{
    const std::string what = selectionName(selection);
    switch (result.status) {
    case ExtractStatus::Done:
        return "Demux: " + what + " of " + input + " written to " + output + " (" +
               std::to_string(result.bytesWritten) + " bytes from " +
               std::to_string(result.pesPackets) + " PES packets)";
    case ExtractStatus::Cancelled:
        return "Demux: " + what + " of " + input + " cancelled, " + output + " removed";
    case ExtractStatus::OpenError:
        return "Demux: cannot open " + input;
    case ExtractStatus::CreateError:
        return "Demux: cannot create " + output;
    case ExtractStatus::WriteError:
        return "Demux: writing " + output + " failed, the file was removed";
    case ExtractStatus::ReadError:
        return "Demux: reading " + input + " failed, " + output + " removed";
    case ExtractStatus::SameFile:
        return "Demux: " + output + " is the input file itself; nothing was written";
    }
    return {};
}
