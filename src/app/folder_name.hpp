// The name of a new account's sync folder, made from the organization's name as the server
// gave it: one safe path component of 1 to 64 characters that never contains '/', never begins
// or ends with '.' or a space, and is never a reserved device name; the account key stands in
// when nothing usable is left.
#pragma once

#include <string>
#include <string_view>

namespace tirva::app {

std::string organization_folder_name(std::string_view organization_name,
                                     std::string_view account_key);

}  // namespace tirva::app
