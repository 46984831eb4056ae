// Stand-ins for hooks whose flows are built elsewhere, so that the account flows can
// call them today. Each owner replaces its definition (and this file goes once empty).
#include "app/model/AppModel.h"

namespace velmora {

// The mouse-lookup flow closes its panel and reading here.
void AppModel::closeMouseLookup() {}

// The update-offer flow keeps the newest client build here.
void AppModel::noteLatestClient(const std::optional<ConsumerServiceInfo::LatestClient>&) {}

} // namespace velmora
