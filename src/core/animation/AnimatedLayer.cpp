/*
 * Computes what a layer shows at a given time. `presentation` copies the model and walks the
 * stored animations in order; each track turns the time into a fraction through its timing, eases
 * it and maps it to a value by its kind, which `apply` writes into the copy. A group first
 * converts the time to its own local time and hands that to its children. Evaluation changes
 * nothing stored, so times may be asked for in any order.
 */
#include "animation/AnimatedLayer.h"

#include <algorithm>

namespace velmora {

AnimatedValue mix(const AnimatedValue& a, const AnimatedValue& b, double t) noexcept
{
    // `t` is not clamped, so an eased progress above 1 overshoots `b`: from 10 to 20 at 1.1 gives
    // 21.
    AnimatedValue out = a;
    out.count = std::max(a.count, b.count);
    for (std::size_t i = 0; i < out.count; ++i)
        out.v[i] = a.v[i] + (b.v[i] - a.v[i]) * t;
    return out;
}

namespace {

AnimatedValue plus(const AnimatedValue& a, const AnimatedValue& b) noexcept
{
    AnimatedValue out = a;
    for (std::size_t i = 0; i < out.count; ++i)
        out.v[i] += b.v[i];
    return out;
}

AnimatedValue keyFrameValue(const std::vector<AnimatedValue>& values, const std::vector<double>& keyTimes, double p)
{
    if (values.empty())
        return {};
    if (values.size() == 1 || p <= 0)
        return values.front();
    if (p >= 1)
        return values.back();
    // Key times count only when there is one for each value; otherwise the values are spread
    // evenly. Five values at p = 0.6 narrow to indices 2 and 3 (times 0.5 and 0.75), so `local` is
    // 0.4.
    const bool even = keyTimes.size() != values.size();
    const auto last = values.size() - 1;
    const auto timeOf
        = [&](std::size_t i) { return even ? static_cast<double>(i) / static_cast<double>(last) : keyTimes[i]; };
    // The segment that holds p: found by halving, since curves here carry hundreds of frames.
    std::size_t low = 0;
    std::size_t high = last;
    while (high - low > 1) {
        const auto middle = (low + high) / 2;
        (timeOf(middle) <= p ? low : high) = middle;
    }
    const double t0 = timeOf(low);
    const double t1 = timeOf(high);
    // Two equal times would divide by zero; the later value is taken instead.
    const double local = t1 > t0 ? (p - t0) / (t1 - t0) : 1;
    return mix(values[low], values[high], local);
}

void apply(LayerModel& layer, LayerProperty property, const AnimatedValue& value)
{
    switch (property) {
    case LayerProperty::position:
        layer.position = value;
        break;
    case LayerProperty::positionX:
        // Only x is written, so the y set by the model or an earlier `position` track stays.
        layer.position.v[0] = value[0];
        break;
    case LayerProperty::size:
        layer.size = value;
        break;
    case LayerProperty::height:
        layer.size.v[1] = value[0];
        break;
    case LayerProperty::cornerRadius:
        layer.cornerRadius = value[0];
        break;
    case LayerProperty::colour:
        layer.colour = value;
        break;
    case LayerProperty::opacity:
        layer.opacity = value[0];
        break;
    case LayerProperty::scaleY:
        layer.scaleY = value[0];
        break;
    }
}

AnimatedValue read(const LayerModel& layer, LayerProperty property)
{
    switch (property) {
    case LayerProperty::position:
        return layer.position;
    case LayerProperty::positionX:
        return AnimatedValue::scalar(layer.position[0]);
    case LayerProperty::size:
        return layer.size;
    case LayerProperty::height:
        return AnimatedValue::scalar(layer.size[1]);
    case LayerProperty::cornerRadius:
        return AnimatedValue::scalar(layer.cornerRadius);
    case LayerProperty::colour:
        return layer.colour;
    case LayerProperty::opacity:
        return AnimatedValue::scalar(layer.opacity);
    case LayerProperty::scaleY:
        return AnimatedValue::scalar(layer.scaleY);
    }
    return {};
}

// A track inside a group sees the group's local time, which stops at the group's end.
std::optional<double> groupLocalTime(const TrackGroup& group, double t)
{
    const auto fraction = group.timing.fraction(t);
    if (!fraction)
        return std::nullopt;
    // A repeating group starts its children over on each pass, and an auto-reversing one runs them
    // backwards: with a duration of 2, a fraction of 0.5 is local time 1.
    return *fraction * group.timing.duration;
}

} // namespace

AnimatedValue Track::valueAtProgress(double p, const AnimatedValue& model) const
{
    switch (kind) {
    case Kind::basic: {
        if (by && !from && !to)
            return mix(model, plus(model, *by), p);
        const auto start = from.value_or(model);
        // `to` wins over `by`. With `from` 0, `by` 5 and a model value of 3, the track runs from 0
        // to 5 and the model plays no part.
        const auto finish = to ? *to : (by ? plus(start, *by) : model);
        return mix(start, finish, p);
    }
    case Kind::keyFrames:
        return keyFrameValue(values, keyTimes, p);
    case Kind::path: {
        // The weights of start, control and end sum to 1; at p = 0.5 they are 0.25, 0.5 and 0.25.
        const double u = 1 - p;
        const auto& [a, c, b] = path;
        return AnimatedValue::pair(
            u * u * a[0] + 2 * u * p * c[0] + p * p * b[0], u * u * a[1] + 2 * u * p * c[1] + p * p * b[1]);
    }
    }
    return model;
}

std::optional<AnimatedValue> Track::valueAt(double t, const AnimatedValue& model, Fill fill) const
{
    const auto fraction = timing.fraction(t, fill);
    if (!fraction)
        return std::nullopt;
    return valueAtProgress(function(*fraction), model);
}

void AnimatedLayer::add(std::string key, Animation animation)
{
    // Removing first keeps keys unique and moves a reused key to the end, where it is laid over
    // the others.
    remove(key);
    m_animations.emplace_back(std::move(key), std::move(animation));
}

void AnimatedLayer::remove(std::string_view key)
{
    std::erase_if(m_animations, [key](const auto& entry) { return entry.first == key; });
}

bool AnimatedLayer::has(std::string_view key) const noexcept
{
    return animation(key) != nullptr;
}

const Animation* AnimatedLayer::animation(std::string_view key) const noexcept
{
    // The pointer returned refers into the vector, so adding or removing animations can invalidate
    // it.
    for (const auto& [name, animation] : m_animations) {
        if (name == key)
            return &animation;
    }
    return nullptr;
}

LayerModel AnimatedLayer::presentation(double t) const
{
    // Tracks read their base from `model`, not from `shown`, so two `by` tracks on one property do
    // not add up: the later replaces the earlier.
    LayerModel shown = model;
    const auto applyTrack = [&](const Track& track, double time, Fill fill) {
        if (const auto value = track.valueAt(time, read(model, track.property), fill))
            apply(shown, track.property, *value);
    };
    for (const auto& [name, animation] : m_animations) {
        if (const auto* track = std::get_if<Track>(&animation)) {
            applyTrack(*track, t, track->timing.fill);
        } else {
            // Children are evaluated with both fills, whatever their own: one that begins at local
            // time 0.5 already shows its first value at 0.2.
            const auto& group = std::get<TrackGroup>(animation);
            if (const auto local = groupLocalTime(group, t)) {
                for (const auto& child : group.tracks)
                    applyTrack(child, *local, Fill::both);
            }
        }
    }
    return shown;
}

bool AnimatedLayer::moving(double t) const noexcept
{
    return std::any_of(m_animations.begin(), m_animations.end(), [t](const auto& entry) {
        if (const auto* track = std::get_if<Track>(&entry.second))
            return track->timing.moving(t);
        // The group's timing alone decides, so it counts as moving even after its last child has
        // ended.
        return std::get<TrackGroup>(entry.second).timing.moving(t);
    });
}

} // namespace velmora
