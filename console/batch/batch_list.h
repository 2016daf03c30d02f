// The job list of quarvel-batch: one job a line, a configuration file and
// quarvel's own arguments after it, split like shell words but never given
// to a shell; blank lines and lines starting with "#" hold no job.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ListedJob {
    int line = 0;      // counted from 1
    std::string text;  // as written, without the line break
};

// The job lines of a list, in order: a job's index is its place here.
std::vector<ListedJob> listJobs(std::string_view text);

// Blanks separate words; '...' keeps every byte; "..." keeps every byte but
// a backslash before $ ` " \ or a line break, which quotes that character;
// outside quotes a backslash quotes the next character. Nothing is expanded.
// An unterminated quote or a backslash at the end gives no words and sets
// error.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error);

// A job's words read as quarvel reads its command line: the configuration
// file, then -o, -v and -a (either case) each with the names that follow up
// to the next word starting with "-". A list exists once its option is given,
// even with no name.
struct JobArguments {
    std::string config;
    std::optional<std::vector<std::string>> output;
    std::optional<std::vector<std::string>> video;
    std::optional<std::vector<std::string>> audio;
};

// False, with the reason in error, for what quarvel would answer with its
// usage text: no configuration, a word that is no option, an unknown option
// or an option at the end.
bool scanJobArguments(const std::vector<std::string>& words, JobArguments& job,
                      std::string* error);

// quarvel's arguments for a job whose output list is replaced by outputs
// (unless outputs is null, when the job's own -o list, if any, is kept). A
// configuration name that starts with "-" is given as "./" and the name.
std::vector<std::string> quarvelArguments(const JobArguments& job,
                                          const std::vector<std::string>* outputs);
