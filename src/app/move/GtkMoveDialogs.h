#pragma once

#include "app/move/MoveOffer.h"

namespace velmora {

// The offer's two modal message dialogs, on GTK. Needs gtk_init; UI thread.
class GtkMoveDialogs final : public MoveDialogs {
public:
    [[nodiscard]] bool askToInstall() override;
    void showFailure() override;
};

} // namespace velmora
