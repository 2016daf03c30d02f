// Every kind of job the tests run, multiplexed by the console program exactly
// as a user runs it, and pinned by two SHA-256 digests: one of the output files
// (their names and bytes) and one of the console text (listing, file
// announcements, events and summary). The digests were taken from the engine
// before it was reshaped; a change that moves any output byte, event or
// summary line fails here, job by job.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;

// Each job's configuration text is written into a directory of its own, the console program runs
// on it there, and the exit code and two digests are compared with the values pinned in the table.
// The table supplies the texts, runJob turns one text into a JobResult, and the test at the bottom
// walks the table and does the comparing. Within a run the order matters: links and job.cfg must
// be in place before the program starts, and the run time must be neutralised before the console
// text is digested. Jobs share only constants, so one job's files do not enter another's digests.
constexpr int kExitFailure = 255;  // exit(-1) as the shell sees it

// One row of the table, filled by position, so reordering these fields means reordering every row.
// The config is a std::string because many rows assemble it from shared pieces; the other texts
// are literals and outlive the table.
struct Job {
    const char* name;
    std::string config;  // follows "Transport*\nFile = out.ts\n" unless it has its own
    // Either 0 or kExitFailure in the rows below. A failing job can still have an output digest of
    // its own, because the program may have written an output file before it gave up, and those
    // bytes are pinned too.
    int exitCode;
    // 64 lowercase hex digits, as sha256sum prints them. It covers the list of per-file digests
    // and names, not the raw bytes directly. Jobs that leave no .ts file all share one value, the
    // digest of empty input.
    const char* outputDigest;
    // Taken after the run time has been set to zero: a console line "Run Time = 3 seconds" is
    // hashed as "Run Time = 0 seconds". A digest made from the raw console text would therefore
    // not match whenever the run took a second or more.
    const char* consoleDigest;
};

// What one run really gave, in the same terms as the expectations in Job, so that the test can
// compare them field by field.
struct JobResult {
    // Matches neither 0 nor kExitFailure, so a result that was not filled in cannot pass for an
    // expected one.
    int exitCode = -1;
    std::string outputDigest;
    std::string consoleDigest;
    // The text behind consoleDigest, kept only so that a failed check can print it; a digest alone
    // would not show which line moved.
    std::string console;
};

// Pipes what the command prints into sha256sum, run inside the job's directory so that relative
// names and globs resolve there. A shell pipeline normally reports the status of its last command,
// so the status checked here is sha256sum's; trouble in the command before it shows up as a
// different digest instead.
std::string sha256Of(const std::string& command, const TempDir& dir)
{
    const auto sum = runCommand(command + " | sha256sum", dir.path().string());
    // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in
    // a function that returns a string. After a failure the code goes on and returns whatever was
    // printed.
    EXPECT_EQ(sum.exitCode, 0) << sum.output;
    // sha256sum prints the digest, then blanks and the input's name. A SHA-256 digest is 32 bytes,
    // so its 64 hex digits are all that is kept. If less was printed, substr from position 0
    // returns the shorter text without throwing, and the comparison in the test fails.
    return sum.output.substr(0, 64);
}

// The fixtures are reached through links in the job's own directory, so that
// the console text names no path of the machine that runs the test.
JobResult runJob(const std::string& config)
{
    // One directory per call. The output digest takes in every .ts file found here, so a directory
    // shared between jobs would mix an earlier job's files into a later job's listing.
    TempDir dir;
    // Configurations name their inputs relative to the job's directory, for example
    // video/mpeg2_25_ip.m2v, and these links make such names resolve. A row that reads from a
    // further fixture folder needs that folder added here. A link that cannot be created throws,
    // which ends the whole test and not just this job.
    for (const char* sub : {"video", "audio", "hdv", "h264"})
        std::filesystem::create_directory_symlink(testsupport::dataPath(sub), dir.path() / sub);
    // Two levels up from the data directory, then down into samples: /src/tests/data becomes
    // /src/tests, then /src, then /src/samples. TEST_DATA_DIR must come without a trailing slash,
    // since the first parent_path would then remove only the slash and the result would be one
    // level too deep.
    const std::filesystem::path samples =
        std::filesystem::path(TEST_DATA_DIR).parent_path().parent_path() / "samples";
    // Only the sample job reads these two, by their bare names. Creating a link does not check
    // that its target exists, so a missing sample is noticed when the program tries to open it and
    // not at this point.
    for (const char* file : {"sample.m2v", "sample.ac3"})
        std::filesystem::create_symlink(samples / file, dir.path() / file);
    const std::string transport = "Transport*\n";
    // The test is for the exact first line, newline included. Three split-output jobs begin with
    // it because they name their own output files; the others get out.ts. The job's text follows
    // that File line directly, so its leading lines up to Program1* still belong to the transport:
    // "Rate = 1000000" becomes the third line of job.cfg.
    testsupport::writeFile(dir.file("job.cfg"), config.starts_with(transport)
                                                    ? config
                                                    : transport + "File = out.ts\n" + config);

    JobResult result;
    // The program starts in the job's directory and gets the configuration by its bare name, so
    // inputs, outputs and the names it prints are all relative to that directory. The binary's
    // path is quoted because it goes through a shell and may contain blanks.
    const auto run = runCommand(shellQuote(QUARVEL_BIN) + " job.cfg", dir.path().string());
    result.exitCode = run.exitCode;
    // The run time is the one line that depends on the machine.
    result.console = std::regex_replace(run.output, std::regex("Run Time = [0-9]+ seconds"),
                                        "Run Time = 0 seconds");
    // Must follow the replacement above, since this file is what gets digested. Its name does not
    // end in .ts, so it stays out of the output listing below.
    testsupport::writeFile(dir.file("console.txt"), result.console);
    result.consoleDigest = sha256Of("cat console.txt", dir);
    // The glob picks up however many parts the job wrote, and the redirect drops the complaint of
    // ls when there are none. Sorting in the C locale fixes the order on every machine: out10.ts
    // comes before out2.ts. With -r, xargs runs nothing on an empty list, so no stray digest line
    // appears. The inner sha256sum prints a digest and a name per file, so a renamed file changes
    // the outer digest as much as a changed byte does. Output names must contain no blanks, at
    // which xargs would split them.
    result.outputDigest = sha256Of("ls *.ts 2>/dev/null | LC_ALL=C sort | xargs -r sha256sum", dir);
    return result;
}

// The same file thirty times over: a list longer than the first fill, which
// an H.264 stream reads on in a smaller ring.
std::string h264List(const std::string& file)
{
    std::string list;
    // Counts from 1 to give the keys File1 to File30. Every entry ends with a newline, so the
    // caller can append the PID line straight after the list.
    for (int k = 1; k <= 30; ++k)
        list += "File" + std::to_string(k) + " = " + file + "\n";
    return list;
}

// Starts with a newline to leave a blank line after whatever section precedes it, which must
// itself end its last line. This string and kHdv have to stay above kJobs: the globals of one file
// are initialised from top to bottom, and the table's rows read both while being built. Editing
// the text changes the input of every job that uses it, and with it their digests.
const std::string kVideo25 = "\nVideo1$\nFile = video/mpeg2_25_ip.m2v\nPID = 0x101\n";

// Puts one audio file beside the video of kVideo25, the audio on PID 0x102 and the video on 0x101.
// The rate is passed as text because it is pasted into the configuration unchanged, where it lands
// in the transport's section.
std::string audioJob(const std::string& file, const std::string& rate)
{
    return "Rate = " + rate + "\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25 +
           "\nAudio1$\nFile = audio/" + file + "\nPID = 0x102\n";
}

// Begins with transport options, so a row may put another one in front, as the drop-frame job
// does, and ends with a complete video section, so a row may append an audio. The last row cuts
// the text at its first "File = " and supplies its own File and PID lines, so the video's File
// line must stay the first one here and no line worth keeping may follow it.
const std::string kHdv =
    "Rate = 10000000\nHDVModeHD2 = yes\nAUXVpid = 0x811\nAUXApid = 0x812\n\n"
    "Program1*\nPMTPID = 0x100\n\nVideo1$\nFile = hdv/hdv_1440_25.m2v\nPID = 0x810\n";

// Each row gives name, configuration, exit code, output digest and console digest. Adjacent
// literals are joined before any + is applied, so a configuration built with + needs a
// std::string, such as kVideo25, on one side of the first +. Both digests depend on the exact text
// of the row, and file names count as well as settings: renaming an output changes the output
// digest even when its bytes stay the same.
const Job kJobs[] = {
    // Video formats.
    {"MPEG-2 25 Hz IBBP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_25_ibbp.m2v\nPID = 0x101\n", 0,
     "ca7fdedebd05fe71953d53016d2ba7e14146e8f920466837b1a47c95e9e726d4",
     "b1ba05810cca65a5922c735dd31d8954940f4c371bc360116cfa9503e2923ad9"},
    {"MPEG-2 25 Hz IP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25, 0,
     "8018724d9005b3416463128ca3275d457e905bf737d885d5a5e365a9d54d65bb",
     "b91c0f34ed2ca390e00958b8b83a0514fa0fd513455028d736043f1374b5a522"},
    {"MPEG-2 29.97 Hz IBBP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_2997_ibbp.m2v\nPID = 0x101\n", 0,
     "10ee12a64f4aedf0282b58610113325c20274e8021dd4ad8641b0809f3c57d52",
     "ccfd276a29bd1a8daa2c9a65ffa6923fbd3c59d64ba4086996968bf7eb8a2b3a"},
    {"MPEG-2 29.97 Hz IP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_2997_ip.m2v\nPID = 0x101\n", 0,
     "da1e8b85f9352944b52f8e88551f78413dafa376c5e55782d112dbef0001d0ae",
     "82b4ed5dcb460a7e75d649091e8c2b953f27c1238b694c7064e9c514368b9909"},
    {"MPEG-1 IBBP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg1_ibbp.m1v\nPID = 0x101\n", 0,
     "eec0597fd6e42919eb1fd82a5bc8b3cd756177f8557f453786883159c1a86c89",
     "e6a128888a44d78ddcf1b5cc20af7f2d50447d79486241380208bb8d5ac8f393"},
    {"MPEG-1 IP", "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg1_ip.m1v\nPID = 0x101\n", 0,
     "ffbce6d3e10375ff5dd421005e89ab5d4a62c361de07e2feaafedd4c49b15208",
     "3ad1eac3b2c9b75b3e0774395fdbbca192d9276443fb22e1ba8bd919c07c04a0"},
    {"MPEG-2 interlaced", "Rate = 2000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_interlaced.m2v\nPID = 0x101\n", 0,
     "0b585d7dae930ca0be457cdf83af6132c59422a21f5f964d456a70471ce4e12a",
     "c451b688763992cbef22fd05802fbde9978872682f0ce61d555b72934d0519fd"},
    {"MPEG-2 1440", "Rate = 4000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_1440.m2v\nPID = 0x101\n", 0,
     "63fc0e1907f2e6843064a724d7a47d569153b4cbf0a601254e451e2ac4f3150d",
     "a9d4acc9b7090a5b965aaf6aee3a7491bbd45900f83de426f44b103dd1b95d2b"},
    {"minimal rate computed from the video", "\nProgram1*\nPMTPID = 0x100\n" + kVideo25, 0,
     "59d50050deabd68f13da5b90c7a693ae9fdc3c96b76927651addea4271dd341e",
     "09a9af82c3be5ac2df591d82cc641f2b332de00213282717356a8bdacce7acee"},
    // Audio formats, each beside a video, and alone.
    {"AC-3 48 kHz 448k", audioJob("ac3_48k_448k.ac3", "2000000"), 0,
     "dbbdb143a06cacbef3d59de3e181c62d14bb32077c1857820c5485ed05d4d885",
     "401ee2e3bd981c8cacb49c4aaab12847f169e8a3ea14b84ba41ef4fd6c7fa7eb"},
    {"AC-3 44.1 kHz", audioJob("ac3_44k_192k.ac3", "1500000"), 0,
     "c9e4f0b5ad6f65110811597aa4d0aa940997c2dd3012250ad48eb9b31e28eea2",
     "75adc87f1cb27b841005e5d42f2854cd7fed76870c4904d595931423bc9338c0"},
    {"E-AC-3 192k", audioJob("eac3_48k_192k.eac3", "1500000"), 0,
     "6f288df7c31c7615dee754a2705f71a4e902e3b761e767b53c56db459497c840",
     "9728ea3e9e367b2b6feee32e1f739cf8fa6edce6eb4c88960c6c788e260a9069"},
    {"E-AC-3 96k", audioJob("eac3_48k_96k.eac3", "1500000"), 0,
     "23ba5d37709337e6233d4981db17b089f6a2004b8437b27675eab4e4a4334fa6",
     "fa68c78c183e460f32d094a4844e9d1e69841e0a697e720f5acdec9a1f82e308"},
    {"MPEG Layer II 48 kHz", audioJob("mp2_48k_192k.mp2", "1500000"), 0,
     "f2dac65458dac6bee9bf7a5e93c0b8a7cd7363fc021290e2c17f5f2434043620",
     "7699884e22c0290b13a8b525c49a86f60c93bb263438f9bca2a5fb5c5e32ae7c"},
    {"MPEG-2 Layer II 22.05 kHz, refused", audioJob("mp2_22k_64k.mp2", "1500000"), kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "c725cbd7726967cbb1aa7db0b4127802a9741b5ed802ea5f88498e58ebc0ceb9"},
    {"MPEG-2 Layer II 24 kHz, refused", audioJob("mp2_24k_64k.mp2", "1500000"), kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "f91487b2ac958d82bb8e1e6986839f833703b2f127785193228ef785dafe2d40"},
    {"MPEG Layer II 44.1 kHz", audioJob("mp2_44k_128k.mp2", "1500000"), 0,
     "6c270dfa17ee5188b8eebc21f35c14bf33d8e2aaf87a8ed2b7bed5b4ec185842",
     "5ae070a1d21a19ca054fab258b09e7b917d816986af66248d13355f7c6f5243b"},
    {"MPEG Layer II 32k", audioJob("mp2_48k_32k.mp2", "1500000"), 0,
     "a084ebde96f1a140cd9c0520be281c76988306ab4c5154678a42eb210ff2b604",
     "776b62b958a2dc37649497999ac0df10775316699d4ff9724efd79487d3fb1dc"},
    {"MPEG Layer III 48 kHz", audioJob("mp3_48k_128k.mp3", "1500000"), 0,
     "8b7e1d1449dc76d7bb3251260f2a7d92d044ea2bc445b446013613ef11b81656",
     "0599eb8db9364b54c53612210d0cbfb37aca4de65b545384f1adbe02f9bbd583"},
    {"MPEG Layer III 44.1 kHz", audioJob("mp3_44k_128k.mp3", "1500000"), 0,
     "d32b90073e5e4b8626b1b4628b04b130bb4b2592bd27c264efcf7fe23e7ca22e",
     "c94ac3c2c938f42c1a9d792af131b4fc4ce8b691ec15b70024ae58c3bf03884b"},
    {"AAC ADTS 128k", audioJob("aac_48k_128k.aac", "1500000"), 0,
     "b84faa0454534afdb25f7c2b23e890fa07920d15b3e1ece3a5b7942b59476805",
     "cf80547fde270cef1400a6d53d8bb8349230038ff6d7d69d779e6a80fcbd392c"},
    {"AAC ADTS 64k", audioJob("aac_48k_64k.aac", "1500000"), 0,
     "3f85960e3595eb65087af3375bd95c057b56d548f8530b24078024339613feab",
     "f99b00bd83a2f505c4db76f17f6152a1787aa004f778608b2a1f067177a3cb42"},
    {"DTS", audioJob("dts_48k_320k.dts", "1500000"), 0,
     "4c384e155be5ae0a728993ada486fb7a058ffdf24ba8d0f4b73418285ceb194a",
     "aad4879056e50009e4f13c8a4ba6f8c5d81dc7f01cf5769834b5e4c3802c7194"},
    {"DTS long", audioJob("dts_48k_320k_long.dts", "1500000"), 0,
     "d2b26d00114433e8efdbb420d599d6031b5bdfe7014e5609696bd085c6b4c99b",
     "d14a7228b469f2370a3606947c5bf000a6fe97a652b749869e145e13b75266df"},
    {"audio only, AC-3", "Rate = 500000\n\nProgram1*\nPMTPID = 0x100\n\nAudio1$\n"
     "File = audio/ac3_48k_448k.ac3\nPID = 0x102\n", 0,
     "b7bf99c49ff09b2584693acd9fcfef4b103074ccf8b4ab7ac205730c5ff6738e",
     "43a9a6912afa2cf480939fa55796518bb3631a08831135ca5db4250b673092e3"},
    {"audio only, AAC, PCR-only node", "Rate = 500000\n\nProgram1*\nPMTPID = 0x100\n"
     "PCRPID = 0x1ff\n\nAudio1$\nFile = audio/aac_48k_128k.aac\nPID = 0x102\n", 0,
     "dba7fc7d46c78ebea9d64cbece4cfe22ff40dc2cbee687c329de004fa5766760",
     "724c5a68afdbdb8d77cdf36c169caabcdbcbbe2ebba233d5133ee0a8f2053926"},
    // Stream options.
    {"MPEG audio beside the IBBP video",
     "Rate = 1000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\nFile = video/mpeg2_25_ibbp.m2v\n"
     "PID = 0x101\n\nAudio1$\nFile = audio/mp2_48k_128k.mp2\nPID = 0x102\n", 0,
     "6ba0fe98427836cd3e4090e171e85bc1622cd3db9453fd905ecbf9ee18125d70",
     "498f5efccb2bc18179a959a62aac49f72c580569c970d71647a61764386e21af"},
    {"interlaced and AC-3, aligned, RAI, ATSC buffer",
     "Rate = 2000000\n\nProgram1*\nPMTPID = 0x1e0\n\nVideo1$\nFile = video/mpeg2_interlaced.m2v\n"
     "PID = 0x1e1\nPESalign = yes\nRAI = yes\n\nAudio1$\nFile = audio/ac3_48k_192k.ac3\n"
     "PID = 0x1e2\nATSCbuf = yes\n", 0,
     "867001ee80e8b5ecb24ae09f615c8e7040761707ca2f9ce59ed0f4a9d5c2e443",
     "d2a5d8417386d87fa9ea3bc2baf305fcfa78dbe122d70cf531173fb5cc3b0d9b"},
    {"video QuadByte, InitDI, PEScopyrt, PESnau 3",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\nFile = video/mpeg2_25_ibbp.m2v\n"
     "PID = 0x101\nQuadByte = yes\nInitDI = yes\nPEScopyrt = yes\nPESnau = 3\n", 0,
     "0f54d435a81071f869446250144e479c125dc9430122711553629b53bef81fc3",
     "a02a5551e18c5ec0105c871d27a60d4028e27804ff32618bc068885f935d10d3"},
    {"video own rate, delays, PESid; the PCR is delayed too",
     "Rate = 2000000\nLeader = 900\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/mpeg2_25_ibbp.m2v\nPID = 0x101\nRate = 1200000\nDelay = 900\n"
     "StreamDelay = 1800\nPESid = 0xe3\n", kExitFailure,
     "ac70c112348a5bc1cd3aefc56148aa1f34effea5034585f7269ae55ae5d9b1c0",
     "96be68f8f2fd9f737b9b2fa23f0d100a870d06e94011555b12965082075669fd"},
    {"audio options: DVB buffer, PESalign, RAI, InitDI, SkipFrames, delay, PESnau",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25 +
         "\nAudio1$\nFile = audio/mp2_48k_192k.mp2\nPID = 0x102\nDVBbuf = yes\nPESalign = yes\n"
         "RAI = yes\nInitDI = yes\nPEScopyrt = yes\nSkipFrames = 3\nDelay = -90\n"
         "StreamDelay = 900\nPESnau = 4\n", 0,
     "ee4b431e4b6b9cc55e723d00a9c464907a59f98c39463489a88e987041d6b961",
     "0f39781560836687240269449eec225c28ad7ec5c030fe762a35f1e36dee6acc"},
    {"AC-3 as private stream, StreamType",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25 +
         "\nAudio1$\nFile = audio/ac3_48k_192k.ac3\nPID = 0x102\nPESid = 0xbd\nStreamType = 6\n",
     0,
     "67e5c2dc37db4407f91504d321569f090a75674fb10fc712d887c147760e03c8",
     "59391fbb61a3fd273cb379a8f13bf9430c496a8daaebd7372e4dbc7b2ac46b6e"},
    {"descriptors on program and streams",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\nDescriptor1 = 05 04 41 43 2d 33\n"
     "\nVideo1$\nFile = video/mpeg2_25_ip.m2v\nPID = 0x101\nDescriptor1 = 02 02 12 34\n"
     "\nAudio1$\nFile = audio/ac3_48k_192k.ac3\nPID = 0x102\nDescriptor1 = 05 04 41 43 2d 33\n"
     "Descriptor2 = 0a 04 65 6e 67 00\n", 0,
     "af533f464bb4e00fbbbe5b6d6b99575e8f15ba2376313ccfe4a6492f7e3f97b7",
     "3b782bb3b8fd9656177de09dc990fd177d68fcad308e774d97793a43cfa11799"},
    // Two of each.
    {"two videos and two audios",
     "Rate = 4000000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\nFile = video/mpeg2_25_ibbp.m2v\n"
     "PID = 0x101\n\nVideo2$\nFile = video/mpeg2_25_ip.m2v\nPID = 0x103\n\nAudio1$\n"
     "File = audio/ac3_48k_192k.ac3\nPID = 0x102\n\nAudio2$\nFile = audio/mp2_48k_128k.mp2\n"
     "PID = 0x104\n", 0,
     "60fe6d697a12bea3ba0594fb6ec61c158a1fbef06c509ad0b88ddd0cd16e0fe4",
     "1a297479a837c4a56440ceb332ea0494fcf463ede60d29f5b7edb97dcf2dff32"},
    // Program and transport options.
    {"PCR in the PES packets, PCR period",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\nPCRPES = yes\nPCRper = 40\n" + kVideo25, 0,

     "4c7cb7339ba53aaf44c4c2adf2bbfcd75e1250f9e398ba6353b0799e7f716c33",
     "d920564edb81baa42f2a120bb1cf336c6f5f50ff4649bcf0633a0c007fd54545"},
    {"PCR on the audio's PID",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\nPCRPID = 0x102\n" + kVideo25 +
         "\nAudio1$\nFile = audio/mp2_48k_128k.mp2\nPID = 0x102\n", 0,
     "37a75285283bff87dd824c9087daa6df4aeb90d0d1433a8859f35e81d42ef50e",
     "a08add2d4f78050571731ac4312896890608f86971bb61a095a71ffb7a7082a5"},
    {"no PCR", "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\nPCRPID = 8191\n" + kVideo25, 0,
     "8c421133666a50406e72a960acb1fe6d6861628a3667909974a27d8e66f83b62",
     "e83adffd2c437fb7c8ca96d61ea875b9a3762fb9dbf90b40acccc84a66d90871"},
    {"no empty adaptation fields",
     "Rate = 1500000\nNoEmptyAF = yes\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25 +
         "\nAudio1$\nFile = audio/ac3_48k_192k.ac3\nPID = 0x102\nRAI = yes\n", 0,
     "73de1fe0c8e636638ba523d0d2c4394ebe4ce3058434c4fddb68a0a612375e26",
     "75bd6766001073fab5f3101b8d625490c64dd7c5cac660181a726e7aff255227"},
    {"PSI repetition, table ids and versions, NIT",
     "Rate = 1500000\nPSIPATrep = 4\nPSIPMTrep = 7\nPATtsid = 0x10\nPATvsn = 3\nNITPID = 0x10\n"
     "\nProgram1*\nPMTPID = 0x1e0\nPMTvsn = 5\nProgramNumber = 9\n" + kVideo25, 0,
     "8703836530c5223b465eb6366f5b3243610b215e38b5c2a811fa3a825aed63e6",
     "6e0af274aea2ed92dfbff1b48e1f85c2071d2d8e9c741edaeeeaf2601b61ca58"},
    {"DIT and SIT",
     "Rate = 1500000\nDIT = yes\nDITtransition = 1\nSIT = yes\nSITperiod = 500\nSITversion = 2\n"
     "SITtransDescr1 = 63 02 12 34\nSITserviceID = 7\nSITrunningStatus = 4\n"
     "SITsvcDescr1 = 48 03 01 41 42\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25, 0,
     "cf408978ddd86a0b4448176aaab12cd3526aac0d592df42afe4d90d9ab0b522e",
     "a54dbd5d01739298a00dfa1c9ca4aec69e2048509907d0db1907766a09471eba"},
    {"one SIT only", "Rate = 1500000\nSIT = yes\n\nProgram1*\nPMTPID = 0x100\n" + kVideo25, 0,
     "71edfc2185de775380e23a102dab582c5f5a630c5592c32b21ec26494ce5376b",
     "5e62636be8b91c8ca2d32c22ec7a96bd69342a5d402b74365a67f073aaf898df"},
    {"duration limit", "Rate = 1500000\nDuration = 0:0:0.12\n\nProgram1*\nPMTPID = 0x100\n" +
         kVideo25 + "\nAudio1$\nFile = audio/ac3_48k_192k.ac3\nPID = 0x102\n", 0,
     "65df2b1d5995e5265817484149141c043c26b6b82954045ad25275836632e877",
     "edb26360d6cd8b0fb2a455a2a50ba4d799f8d81c7a2a11cfa7a71b5af659b84c"},
    {"duration in real pictures", "Rate = 1500000\nDuration = 0:0:1.5\n\nProgram1*\n"
     "PMTPID = 0x100\n" + kVideo25, 0,
     "9f38add315c1dd9f39af11e859c4cf6e8a5a29a6713694f3e3e0488d4eaa6357",
     "3f094969364c9fb9bc707c61e38e188919a374db7d867622c7dc983cf973826d"},
    {"split output files",
     "Transport*\nRate = 1500000\nFileSize = 100000\nFile = out%i.ts\n\nProgram1*\n"
     "PMTPID = 0x100\n" + kVideo25, 0,
     "495763145a84087a06a94a73d6687ea04a78cea4c43352e7bfdff68c797847e9",
     "de5fb4fc29adc4042a7ffce857683561c82f8e0bf401275191ab079d1b290b63"},
    {"split output over a list of files",
     "Transport*\nRate = 1500000\nFileSize = 150000\nFile1 = out_a.ts\nFile2 = out_b.ts\n"
     "\nProgram1*\nPMTPID = 0x100\n" + kVideo25, 0,
     "8139f4af92e0ab784c6a472dcbbf7cbcad1841b2268813d1e7ab24029657c902",
     "d76a9d1d3aea8ee9fbc7f850b744e900fc26471dd32f6e2a629c1bb7fba75361"},
    {"one stream from a list of files",
     "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\nFile = video/mpeg2_25_ip.m2v\n"
     "PID = 0x101\n\nAudio1$\nFile1 = audio/mp2_48k_128k.mp2\nFile2 = audio/mp2_48k_128k.mp2\n"
     "PID = 0x102\n", 0,
     "ef1e3b9c016a2af84f10b18139441238e2f5f9dacbaa20889269278efbf27ac9",
     "6fc9c191c7d0178c67e6a95b3420fa5e6119f2eb28d339df5d7681be58859609"},
    // HDV.
    {"HDV with MPEG audio", kHdv + "\nAudio1$\nFile = hdv/hdv_mp2_384k.mp2\nPID = 0x814\n", 0,
     "80240271d4f2dc3705a8bbafaf96f0233a53ca7172bce97d8fbe6ceec0f0589b",
     "86d756d3f5450acf81beec2194c676cfc323947d8d1a88d1379f1231110633fe"},
    {"HDV with AC-3, drop frame", "HDVDropFrame = yes\n" + kHdv +
         "\nAudio1$\nFile = hdv/hdv_ac3_256k.ac3\nPID = 0x814\n", 0,
     "830625155fe4703a7a972e290f970f356e16d32861c5d8c332092c1449da190b",
     "033d9414cd1806fbaccd669193930ffd22de4cef207a8adb38075ec484ed2e07"},
    {"HDV video only", kHdv, 0,
     "71e8353932aa28391089486eeaf0f9854deaceb4672b88b17431ae8bf5a1b388",
     "13397e63d16a73e04a0a85cf95a10b27cdd0314c23280c49c000c46f164e1378"},
    // Jobs that warn or fail.
    {"transport rate below the streams'", "Rate = 300000\n\nProgram1*\nPMTPID = 0x100\n" +
         kVideo25 + "\nAudio1$\nFile = audio/ac3_48k_448k.ac3\nPID = 0x102\n", kExitFailure,
     "825bb71114382969636aef65d4173e6e2f0d8e336dbf15a4b141e5c7b1d870ac",
     "0c4a84fa22b0b7e64c7b89e4f16599017711134f1abcdc59fc5bf2c0a269a3d2"},
    {"missing input file", "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = video/absent.m2v\nPID = 0x101\n", kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "e81dae9f50d71b057e5999acb72be7c3acbad12fee1c05d882742879aa0a53c6"},
    {"input that is no video", "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n\nVideo1$\n"
     "File = audio/ac3_48k_192k.ac3\nPID = 0x101\n", kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "318caaecc9e84c1e047becbd2f2ac206b117aa69b387ae045634df1eaa48cf77"},
    {"the sample job",
     "Rate = 3750000\n\nProgram1*\nPMTPID = 0x1e0\n\nVideo1$\nFile = sample.m2v\nPID = 0x1e1\n"
     "PESalign = yes\nRAI = yes\n\nAudio1$\nFile = sample.ac3\nPID = 0x1e2\nATSCbuf = yes\n"
     "Descriptor1 = 05 04 41 43 2d 33\nDescriptor2 = 0a 04 65 6e 67 00\n", 0,
     "599b31b80a1b20b8fa9d60f72b306835dabcc7656d996bc896527df8bd441a86",
     "b0d71d76463266c1ff9effd6ad339e00edd888f51da942a140a5af7b61a86b3b"},
    // H.264 video.
    {"H.264 720p25 High, B-pyramid, delimiters", "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_720p25_high_pyramid.h264\nPID = 0x101\n", 0,
     "a11f4245c608990ae614bdc4ad16d63cd1c8e5a6a086af30bb178e8f093b242b",
     "75fe766478163f276f6b27e530e1b00b7509d96993f21efeab582ec386a89795"},
    {"H.264 1080i MBAFF without delimiters", "Rate = 2000000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_1080i2997_interlaced.h264\nPID = 0x101\n", 0,
     "ac2b6b381bfa8d58aa864ff94bc48f9ba5de4594fe264fa4656deaaca4f3dcd0",
     "07fb40b8f6801b207965ae99f16d1c81197a02e286ce8268a1c53342534df848"},
    {"H.264 HRD and open GOPs with AC-3", "Rate = 2400000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_720p5994_main_hrd.h264\nPID = 0x101\n"
     "\nAudio1$\nFile = audio/ac3_48k_448k.ac3\nPID = 0x102\n", 0,
     "d2e4f0527b705f4b409f93c6a2a65e3ce44bfd7a1555e3a69b49866d54500f90",
     "16a67dd62c110e24a351580d863b8401a2859140d26491106755084dc63ce465"},
    {"H.264 rate computed, FrameRate overriding", "\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_576p25_baseline.h264\nPID = 0x101\nFrameRate = 30000/1001\n",
     kExitFailure,
     "c6f0de2e27195e410ea6586dda546e911c3bbef3148c8bb4cd0c872d9fda9646",
     "f7b669d2892812d86b9ebfa0f30dbbc7c0d9bb03171338a4b5e7df6fe3580066"},
    {"H.264 PES options", "Rate = 1500000\nNoEmptyAF = yes\n\nProgram1*\nPMTPID = 0x100\n"
     "PCRPES = yes\n\nVideo1$\nFile = h264/avc_352p25_pic_timing.h264\nPID = 0x101\n"
     "PESnau = 2\nInitDI = yes\nPEScopyrt = yes\nDescriptor1 = 28 04 4d 40 1f 3f\n", 0,
     "448416592c5aca11a0fa2635906ad1053f80c2d09ba66c6180163e9013e09fe2",
     "83387d32a32c4f009cab569e227a47d86586b12596bb9209caffe2bde5aece2f"},
    {"H.264 split output with Duration",
     "Transport*\nFile1 = out1.ts\nFile2 = out2.ts\nFile3 = out3.ts\nFileSize = 150000\nRate = 3000000\n"
     "Duration = 0:0:1:0\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_1080p23976_high10.h264\nPID = 0x101\n", 0,
     "1ae7b1b40746ca60ec4b823aa76fad8dc556d66d57525bc542f95de2443f1955",
     "a61e5332d51d78cb0d61540f19e72fe3e3fdd4fedabcdae621d6515669a9bb26"},
    {"H.264 file list past the first fill", "Rate = 1500000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\n" + h264List("h264/avc_720p25_high_pyramid.h264") + "PID = 0x101\n", 0,
     "fa8eab2d333fa9be549df3db3926a1acb8f3d350f6bec1a249648848be806ff6",
     "d694265cce7e7016fe36147955de3121380ffd7eed2cd8cc23dbf2b7e7fd7144"},
    {"two H.264 videos", "Rate = 3000000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile = h264/avc_576p25_baseline.h264\nPID = 0x101\n"
     "\nVideo2$\nFile = h264/avc_720p25_high_pyramid.h264\nPID = 0x103\n", 0,
     "0a3e64684ddb0d96702dfbd142e99646488842e0dd5ff94e5aece32437b679da",
     "05a2618c6a9fcc72035a03db95cb0df893353a3d902cb51a0a7d1c2f29705711"},
    {"MPEG-2 then H.264, refused", "Rate = 2000000\n\nProgram1*\nPMTPID = 0x100\n"
     "\nVideo1$\nFile1 = video/mpeg2_25_ip.m2v\nFile2 = h264/avc_576p25_baseline.h264\n"
     "PID = 0x101\n", kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "165674493d9dadbf17e330d2eb7a9c8c68a16c3dcfca5a43606810456efc6026"},
    {"H.264 with QuadByte and HDV, refused", kHdv.substr(0, kHdv.find("File = ")) +
     "File = h264/avc_576p25_baseline.h264\nPID = 0x810\nQuadByte = yes\n", kExitFailure,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d6ef55745a4e5c25769eee1c3bf8dbb717185f63b09a342924bfea5759ea157b"},
};

// A single test covers the whole table, in table order. The checks are all EXPECTs, so a job that
// differs is reported and the remaining jobs still run.
TEST(JobDigests, EveryJobGivesTheBytesEventsAndSummaryItGaveBefore)
{
    for (const auto& job : kJobs) {
        // Set before runJob, so that a failure reported inside it, such as one from sha256Of,
        // carries the job's name too. The trace ends with the loop's iteration.
        SCOPED_TRACE(job.name);
        const JobResult r = runJob(job.config);
        EXPECT_EQ(r.exitCode, job.exitCode) << r.console;
        // One side is a std::string, so the characters are compared and not two pointers. A
        // mismatch shows only the two digests; the check of the console text that follows tells
        // whether the program's report moved along with the bytes.
        EXPECT_EQ(r.outputDigest, job.outputDigest);
        EXPECT_EQ(r.consoleDigest, job.consoleDigest) << r.console;
    }
}

}  // namespace
