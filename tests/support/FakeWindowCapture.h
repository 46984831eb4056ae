#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "reading/WindowCapture.h"

namespace velmora {

// Answers every capture with the scripted image (by default a white one of the asked
// size) or throws the scripted error; records the requests.
class FakeWindowCapture final : public WindowCapture {
public:
    std::optional<Image> image;
    std::exception_ptr error;
    std::vector<CaptureRequest> requests;
    std::function<void()> onCapture;

    [[nodiscard]] Awaitable<Image> capture(CaptureRequest request) override
    {
        requests.push_back(request);
        if (onCapture)
            onCapture();
        if (error)
            std::rethrow_exception(error);
        co_return image ? *image : Image::filled(request.width, request.height, 255, 255, 255);
    }
};

} // namespace velmora
