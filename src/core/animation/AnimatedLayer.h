#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "animation/Timing.h"

namespace velmora {

// An animatable value of up to four numbers: a scalar, a point or size, or a colour
// (red, green, blue, alpha).
struct AnimatedValue {
    std::array<double, 4> v{};
    std::uint8_t count = 1;

    [[nodiscard]] static constexpr AnimatedValue scalar(double a) noexcept { return {{a, 0, 0, 0}, 1}; }
    [[nodiscard]] static constexpr AnimatedValue pair(double a, double b) noexcept { return {{a, b, 0, 0}, 2}; }
    [[nodiscard]] static constexpr AnimatedValue colour(double r, double g, double b, double a) noexcept
    {
        return {{r, g, b, a}, 4};
    }
    [[nodiscard]] double operator[](std::size_t i) const noexcept { return v[i]; }
    bool operator==(const AnimatedValue&) const = default;
};

// Straight-line mixing, component by component.
[[nodiscard]] AnimatedValue mix(const AnimatedValue& a, const AnimatedValue& b, double t) noexcept;

// The properties a layer animates. `positionX` is the first component of `position`.
enum class LayerProperty : std::uint8_t { position, positionX, size, height, cornerRadius, colour, opacity, scaleY };
inline constexpr std::size_t kLayerPropertyCount = 8;

// One animated property over time, in one of three forms:
// - basic: from `from` to `to`; a missing `from` starts at the model value, a missing `to`
//   ends there, and `by` alone runs from the model value to the model value plus `by`;
// - key frames: through `values` at `keyTimes` (evenly spaced when empty), linearly;
// - a path: along one quadratic Bézier segment through `path` (start, control, end).
// The timing function eases the whole pass.
struct Track {
    enum class Kind : std::uint8_t { basic, keyFrames, path };

    LayerProperty property = LayerProperty::opacity;
    Timing timing = {};
    TimingFunction function = TimingFunction::linear();
    Kind kind = Kind::basic;
    std::optional<AnimatedValue> from = {};
    std::optional<AnimatedValue> to = {};
    std::optional<AnimatedValue> by = {};
    std::vector<AnimatedValue> values = {};
    std::vector<double> keyTimes = {};
    std::array<std::array<double, 2>, 3> path = {};

    // The value at `t` over `model`; nothing when the track does not apply then.
    [[nodiscard]] std::optional<AnimatedValue> valueAt(double t, const AnimatedValue& model) const
    {
        return valueAt(t, model, timing.fill);
    }
    [[nodiscard]] std::optional<AnimatedValue> valueAt(double t, const AnimatedValue& model, Fill fill) const;
    // The value at eased progress `p` of a pass.
    [[nodiscard]] AnimatedValue valueAtProgress(double p, const AnimatedValue& model) const;
};

// Tracks that share one timeline: each child's timing is measured in the group's local
// time (0 at the group's begin), clipped to the group's duration.
struct TrackGroup {
    Timing timing = {};
    std::vector<Track> tracks = {};
};

using Animation = std::variant<Track, TrackGroup>;

// The model values of one layer as set without animation.
struct LayerModel {
    AnimatedValue position = AnimatedValue::pair(0, 0);
    AnimatedValue size = AnimatedValue::pair(0, 0);
    double cornerRadius = 0;
    AnimatedValue colour = AnimatedValue::colour(1, 1, 1, 1);
    double opacity = 1;
    double scaleY = 1;
};

// A layer's animations under their keys, evaluated at any time: the presentation at t is
// the model with every animation that applies at t laid over it, in the order they were
// added (a later one wins on the same property). Adding under a key already used replaces
// that animation. A plain value; confined to one thread.
class AnimatedLayer {
public:
    LayerModel model;

    void add(std::string key, Animation animation);
    void remove(std::string_view key);
    void removeAll() noexcept { m_animations.clear(); }
    [[nodiscard]] bool has(std::string_view key) const noexcept;
    [[nodiscard]] const Animation* animation(std::string_view key) const noexcept;
    [[nodiscard]] bool empty() const noexcept { return m_animations.empty(); }

    // The values shown at `t`.
    [[nodiscard]] LayerModel presentation(double t) const;
    // Whether any animation still changes a value at `t`.
    [[nodiscard]] bool moving(double t) const noexcept;

private:
    std::vector<std::pair<std::string, Animation>> m_animations;
};

} // namespace velmora
