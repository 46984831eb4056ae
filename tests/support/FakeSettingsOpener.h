#pragma once

#include "system/SettingsOpener.h"

#include <vector>

namespace velmora::testing {

// Records the panes asked for; answers `installed`.
class FakeSettingsOpener final : public SettingsOpener {
public:
    bool open(SettingsPane pane) override
    {
        opened.push_back(pane);
        return installed;
    }
    std::vector<SettingsPane> opened;
    bool installed = true;
};

} // namespace velmora::testing
