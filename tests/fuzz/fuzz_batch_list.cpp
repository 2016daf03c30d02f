// quarvel-batch's readers on arbitrary bytes: the bytes as a job list (every
// line split into words and read as quarvel's command line, its output names
// turned into temporary names), and as quarvel's console text mapped back to
// those names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/batch/batch_console.h"
#include "console/batch/batch_list.h"
#include "console/batch/batch_outputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ConsoleReport report = readConsoleText(text);
    for (const ListedJob& job : listJobs(text)) {
        std::string error;
        const auto words = splitWords(job.text, &error);
        if (!words)
            continue;
        JobArguments arguments;
        if (!scanJobArguments(*words, arguments, &error))
            continue;
        const OutputPlan plan(arguments.output.value_or(std::vector<std::string>{}), "fuzz-1");
        const auto command = quarvelArguments(arguments, &plan.temporaries());
        // The rebuilt command line reads back as the same job.
        JobArguments again;
        if (!plan.temporaries().empty() &&
            (!scanJobArguments(command, again, &error) || !again.config.ends_with(arguments.config) ||
             again.output != plan.temporaries() || again.video != arguments.video ||
             again.audio != arguments.audio))
            __builtin_trap();
        int count = 0;
        for (const std::string& opened : report.openedOutputs)
            (void)plan.finalFor(opened, ++count);
        (void)plan.firstFinal();
    }
    return 0;
}
