// The stop check is the same on every system: the caller's token, or the
// signal its watch has noted.
#include "file_io.h"

namespace file_io {

bool StopCheck::requested() const {
    return (watch_ != nullptr && watch_->signal() != 0) || token_.stop_requested();
}

}  // namespace file_io
