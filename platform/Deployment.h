// Settings of the deployment: built-in passwords, keys and enciphered values. They come from one
// settings file compiled into the program (deploy/sample.deployment unless the build names another).
// Values are never logged. Look-up by exact name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

// The value of the named setting as UTF-16 (the file is UTF-8), or nothing when it is absent.
std::optional<String> FindDeploymentSetting(std::string_view name);
// The value of the named setting; raises EConvertError naming the setting (not its value) when absent.
String DeploymentSetting(std::string_view name);

}  // namespace platform
