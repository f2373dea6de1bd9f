// Ways in which writing an output leaves files of its own beside it that it
// cannot remove, played through the file layer's table on either system (as
// Windows' ReplaceFileW makes them, with the removal refused): one table that
// Tessolin's pass and Marrowby's conversion are each run against, so that
// both name every such file with its reason.
#pragma once

#include "file_io.h"
#include "system_calls.h"

#include <ostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace left_behind {

#ifdef _WIN32
inline constexpr sys::ErrorCode kFailure = ERROR_GEN_FAILURE;
#else
inline constexpr sys::ErrorCode kFailure = EIO;
#endif

enum class Left {
    temporary,               // putting in place fails, the old file kept; the temporary stays
    oldAfterSuccess,         // the new file takes the name; the old one, set aside, stays
    oldAfterFailure,         // the old file is set aside, and neither file can then be moved in
    oldBesideUnlastingName,  // as oldAfterSuccess, but the new name cannot be made to last
};

struct Case {
    const char* name;
    Left left;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline constexpr Case kCases[] = {
    {"TemporaryNotRemoved", Left::temporary},
    {"OldNotRemovedAfterSuccess", Left::oldAfterSuccess},
    {"OldNotMovedBackAfterFailure", Left::oldAfterFailure},
    {"OldNotRemovedNameNotMadeToLast", Left::oldBesideUnlastingName},
};

// While it lives, the layer's table plays the case, every removal failing
// with kFailure (and, for oldBesideUnlastingName, every call that makes a
// name last); it notes the names the layer gave.
class System {
public:
    explicit System(const Case& c) {
        current() = this;
        left_ = c.left;
        sys::detail::SystemCalls& calls = sys::detail::systemCalls();
        calls.putInPlace = putInPlace;
        calls.moveInPlace = moveInPlace;
        calls.remove = [](const std::string&) { return kFailure; };
        if (left_ == Left::oldBesideUnlastingName) {
            calls.syncPlaced = [](const std::string&, bool&) { return kFailure; };
        }
    }
    ~System() {
        sys::detail::systemCalls() = sys::detail::nativeSystemCalls();
        current() = nullptr;
    }
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // The last temporary and backup name the layer gave, as it gave them.
    const std::string& temporary() const { return temporary_; }
    const std::string& backup() const { return backup_; }

private:
    static System*& current() {
        static System* system = nullptr;
        return system;
    }
    static const sys::detail::SystemCalls& native() { return sys::detail::nativeSystemCalls(); }

    static sys::ErrorCode putInPlace(const std::string& temporary, const std::string& target,
                                     const std::string& backup, sys::detail::Placed& placed) {
        System& system = *current();
        system.temporary_ = temporary;
        system.backup_ = backup;
        placed = sys::detail::Placed::oldKept;
        if (system.left_ == Left::temporary) return kFailure;
        native().moveInPlace(target, backup);
        placed = sys::detail::Placed::oldAtBackup;
        if (system.left_ == Left::oldAfterFailure) return kFailure;
        return native().moveInPlace(temporary, target);
    }
    static sys::ErrorCode moveInPlace(const std::string& from, const std::string& target) {
        if (current()->left_ == Left::oldAfterFailure) return kFailure;
        return native().moveInPlace(from, target);
    }

    Left left_ = Left::temporary;
    std::string temporary_;
    std::string backup_;
};

}  // namespace left_behind
