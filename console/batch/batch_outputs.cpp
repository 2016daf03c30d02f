/*
 * Pairs each final output name of a job with a hidden temporary one and finds the way back. The
 * constructor fills both lists in step, and finalFor uses the shared position, or the series
 * number, to turn an opened file's name into its rename target.
 */
#include "console/batch/batch_outputs.h"

std::string numberedOutputName(const std::string& pattern, int k)
{
    std::string name = pattern;
    const std::size_t at = name.find("%i");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(k));
    return name;
}

std::string temporaryOutputName(const std::string& finalName, const std::string& tag)
{
    const std::size_t slash = finalName.rfind('/');
    const std::size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    // With tag "h-7", "out/a.ts" becomes "out/.a.ts.h-7.part"; only a folder can still bring a
    // leading "-".
    std::string name = finalName.substr(0, baseAt) + "." + finalName.substr(baseAt) + "." + tag +
                       ".part";
    // quarvel reads a name that starts with "-" as an option.
    if (name.starts_with('-'))
        name.insert(0, "./");
    return name;
}

OutputPlan::OutputPlan(std::vector<std::string> finals, const std::string& tag)
    : finals_(std::move(finals))
{
    numbered_ = !finals_.empty() && finals_.front().find("%i") != std::string::npos;
    // Empty names keep their place, so index i means the same output in both lists.
    for (const std::string& name : finals_)
        temporaries_.push_back(name.empty() ? name : temporaryOutputName(name, tag));
}

std::optional<std::string> OutputPlan::finalFor(const std::string& opened, int openedCount) const
{
    if (numbered_) {
        // The series opens its files in order, so the k-th opened file has
        // a number of at most k.
        for (int k = 1; k <= openedCount; ++k)
            if (numberedOutputName(temporaries_.front(), k) == opened)
                return numberedOutputName(finals_.front(), k);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < temporaries_.size(); ++i)
        if (!temporaries_[i].empty() && temporaries_[i] == opened)
            return finals_[i];
    return std::nullopt;
}

std::string OutputPlan::firstFinal() const
{
    // Guards front(); the caller then names the log after the configuration.
    if (finals_.empty())
        return {};
    return numbered_ ? numberedOutputName(finals_.front(), 1) : finals_.front();
}
