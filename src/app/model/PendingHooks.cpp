// Stand-ins for hooks whose flows are built elsewhere, so that the account flows can
// call them today. Each owner replaces its definition (and this file goes once empty).
#include "app/model/AppModel.h"

namespace velmora {

// The mouse-lookup flow closes its panel and reading here.
void AppModel::closeMouseLookup() {}

} // namespace velmora
