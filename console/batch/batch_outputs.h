// The outputs of one job under their temporary names: quarvel writes each
// output beside its final name under a hidden name of this run, and
// quarvel-batch renames the files once the job is done, so that no retried
// job ever finds a half-written output under the final name.
#pragma once
#include <optional>
#include <string>
#include <vector>

// The name of output k (from 1) of a numbered series: the first "%i" of
// the pattern replaced by k, as the file layers number their outputs.
std::string numberedOutputName(const std::string& pattern, int k);

// The temporary name of an output: in its folder, "." + its name + "." +
// tag + ".part". A "%i" of the final name stays, so a numbered series has a
// numbered temporary series; tag holds no "%".
std::string temporaryOutputName(const std::string& finalName, const std::string& tag);

class OutputPlan {
public:
    // finals: the job's output list as the configuration reader gives it.
    OutputPlan(std::vector<std::string> finals, const std::string& tag);

    bool numbered() const { return numbered_; }
    const std::vector<std::string>& finals() const { return finals_; }
    // What quarvel gets for -o.
    const std::vector<std::string>& temporaries() const { return temporaries_; }
    // The final name of an opened temporary file; none for a name that is
    // not one of this plan's.
    std::optional<std::string> finalFor(const std::string& opened, int openedCount) const;
    // The final name of the first output (number 1 of a series).
    std::string firstFinal() const;

private:
    std::vector<std::string> finals_;
    std::vector<std::string> temporaries_;
    bool numbered_ = false;
};
