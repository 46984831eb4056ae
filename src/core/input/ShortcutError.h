#pragma once

namespace velmora {

// Why a global shortcut could not be registered; each case has its own notice.
struct ShortcutError {
    enum class Kind {
        occupied, // another registration holds the combination
        unavailable, // any other failure: no such key here, no monitor could be installed
        needsAccessibility // a modifier tap asked for while the process is not trusted
    };
    Kind kind;
};

} // namespace velmora
