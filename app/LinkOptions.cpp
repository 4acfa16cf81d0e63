#include "LinkOptions.h"

#include "LinkControl.h"
#include "Utf8Path.h"

std::string StartLinkOptions(traffic::TLinkControl& link, const TProgramOptions& options) {
    if (!options.sRecordFile.empty()) {
        try {
            link.StartRecording(os::PathFromUtf8(options.sRecordFile));
        } catch (const std::exception& e) {
            return std::string("cannot record: ") + e.what();
        }
    }
    for (const std::string& spec : options.faults)
        link.AddFault(spec); // checked with the options
    return {};
}
