// Deep links: the browser sign-in's return through `tirva://drive-auth`.
#include "app/hooks.hpp"

namespace tirva::app {

void handle_deep_link(const std::shared_ptr<AppHandle>&, const common::Url&) {}

}  // namespace tirva::app
