#include "app/model/AppModel.h"

namespace velmora {

void AppModel::startBackgroundActivities()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    BackgroundActivities::Hooks hooks;
    hooks.signedIn = [weak] {
        const auto self = weak.lock();
        return self && self->snapshot->has_value();
    };
    hooks.smsAvailable = [weak] {
        const auto self = weak.lock();
        return self && self->smsAvailable.get();
    };
    hooks.loginBusy = [weak] {
        const auto self = weak.lock();
        return self && self->loginBusy.get();
    };
    hooks.voiceBusy = [weak] {
        const auto self = weak.lock();
        return self && self->m_voice && self->m_voice->busy();
    };
    m_activities = BackgroundActivities::create(m_services.ui, *m_services.monotonic, *m_services.wall, std::move(hooks));
    if (m_services.activation) {
        m_services.activation->onBecameActive([weak] {
            if (const auto self = weak.lock())
                self->m_activities->becameActive();
        });
    }
    m_activities->startLoops();
}

} // namespace velmora
