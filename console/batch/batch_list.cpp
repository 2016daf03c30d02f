/*
 * Turns the text of a job list into argument lists in stages. listJobs picks the lines that hold a
 * job, splitWords cuts one line into words, scanJobArguments sorts the words into a configuration
 * name and optional name lists, and quarvelArguments puts them back in order as arguments. The
 * stages share no state, and the two that can fail give their reason through an error pointer that
 * may be null.
 */
#include "console/batch/batch_list.h"

namespace {

// A line feed is not a blank here: listJobs has already cut the text at each one, and splitWords
// would take one as part of a word.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<ListedJob> listJobs(std::string_view text)
{
    std::vector<ListedJob> jobs;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A list written on Windows ends its lines in CR LF.
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        std::size_t first = 0;
        while (first < row.size() && isBlank(row[first]))
            ++first;
        // A '#' counts only as the first character after leading blanks; further on it stays in
        // the job's text.
        if (first == row.size() || row[first] == '#')
            continue;
        jobs.push_back({line, std::string(row)});
    }
    return jobs;
}

// Quoted and plain pieces that touch join into one word, since only an unquoted blank ends it: a'b
// c'"d" gives the single word "ab cd".
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // '' makes an empty word
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has unspecified contents, so it is cleared before the next word
            // is collected.
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (i + 1 == line.size()) {
                if (error)
                    *error = "the line ends in a backslash";
                return std::nullopt;
            }
            word += line[i + 1];
            i += 2;
        } else if (c == '\'') {
            // No escape is looked for, so a backslash before the closing quote is kept as text and
            // the quote still closes.
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                if (error)
                    *error = "a ' quote is not closed";
                return std::nullopt;
            }
            word.append(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i == line.size()) {
                    if (error)
                        *error = "a \" quote is not closed";
                    return std::nullopt;
                }
                const char d = line[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                // Before any other character the backslash falls through and is kept: "a\n" typed
                // with a backslash and an n gives three characters. One at the very end of the
                // line is kept too, and the next pass then reports the open quote.
                if (d == '\\' && i + 1 < line.size()) {
                    const char e = line[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\' || e == '\n') {
                        word += e;
                        i += 2;
                        continue;
                    }
                }
                word += d;
                ++i;
            }
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

bool scanJobArguments(const std::vector<std::string>& words, JobArguments& job,
                      std::string* error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    // Resets what an earlier call left in job. On failure job may hold the part read so far, so
    // use it only when the result is true.
    job = JobArguments{};
    if (words.empty())
        return fail("no configuration file");
    job.config = words[0];
    std::size_t i = 1;
    while (i < words.size()) {
        const std::string& option = words[i];
        // Only the word right after the configuration can fail here for lacking a '-', because the
        // loop below takes up all names before the next option.
        if (option.size() != 2 || option[0] != '-')
            return fail("'" + option + "' is not an option of quarvel (-o, -v or -a)");
        if (i + 1 >= words.size())
            return fail("option " + option + " has no file name after it");
        std::optional<std::vector<std::string>>* list = nullptr;
        switch (option[1]) {
        case 'o':
        case 'O':
            list = &job.output;
            break;
        case 'v':
        case 'V':
            list = &job.video;
            break;
        case 'a':
        case 'A':
            list = &job.audio;
            break;
        default:
            return fail("unknown option " + option);
        }
        // A repeated option adds to its list instead of replacing it: -v a -v b gives a and b.
        if (!*list)
            list->emplace();
        for (++i; i < words.size() && !words[i].starts_with('-'); ++i)
            (*list)->push_back(words[i]);
    }
    return true;
}

std::vector<std::string> quarvelArguments(const JobArguments& job,
                                          const std::vector<std::string>* outputs)
{
    struct Given {
        const char* option;
        const std::vector<std::string>* names;
    };
    // These pointers borrow from job and outputs; the names are copied into the result before
    // returning.
    const std::vector<std::string>* output =
        outputs ? outputs : (job.output ? &*job.output : nullptr);
    const Given lists[] = {
        {"-o", output},
        {"-v", job.video ? &*job.video : nullptr},
        {"-a", job.audio ? &*job.audio : nullptr},
    };
    // quarvel answers a first argument of --help, -h or --version itself.
    std::vector<std::string> arguments{job.config.starts_with('-') ? "./" + job.config
                                                                    : job.config};
    // quarvel takes an option with no name only when another option follows,
    // so the empty lists go first.
    for (const bool empty : {true, false})
        for (const Given& g : lists) {
            // The first pass takes the empty lists, the second those with names: an empty output
            // and a video list of x give the configuration, -o, -v, x. This needs at least one
            // list with a name whenever one is empty, or an option would come last.
            if (!g.names || g.names->empty() != empty)
                continue;
            arguments.emplace_back(g.option);
            arguments.insert(arguments.end(), g.names->begin(), g.names->end());
        }
    return arguments;
}
