// What happens to a window, as the desktop layer reports it to the application, and the
// application's answer to a close request.
#pragma once

namespace tirva::shell {

enum class WindowEvent { CloseRequested, Other };
enum class CloseDecision { Allow, Refuse };

}  // namespace tirva::shell
