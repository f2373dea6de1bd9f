// Names made to last together: the folders of outputs that hand their
// names over, each synced once after the last of them.
#include "file_io.h"
#include "file_rules.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {

using detail::folderOf;
using detail::makeNameLast;

// A folder is known by its identity, as the same folder may be spelt in
// several ways (a path through a link, or Windows' final path of an existing
// file and the full path of a new one); by its name where it has none.
void FolderSyncs::add(const std::string& placed, const std::string& output) {
    const std::string folder = folderOf(placed);
    const std::optional<FileIdentity> identity = identityOf(folder);
    auto noted = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& known) {
        return identity ? known.identity == identity : known.name == folder;
    });
    if (noted == folders_.end()) {
        folders_.push_back({folder, identity, {}});
        noted = std::prev(folders_.end());
    }
    noted->outputs.push_back({placed, output});
}

std::vector<FolderSyncs::Failed> FolderSyncs::sync() {
    std::vector<Failed> failed;
    for (const Folder& folder : std::exchange(folders_, {})) {
        for (auto output = folder.outputs.begin(); output != folder.outputs.end(); ++output) {
            bool wholeFolder = false;
            const ErrorCode error = makeNameLast(output->placed, wholeFolder);
            // One call served this output's name and the rest of the folder's.
            const auto served = wholeFolder ? folder.outputs.end() : std::next(output);
            if (error != 0) {
                for (auto each = output; each != served; ++each)
                    failed.push_back({each->given, error});
            }
            if (wholeFolder) break;
        }
    }
    return failed;
}

}  // namespace sys
