// A hint for a server that starts without a chosen configuration file.
#pragma once

#include <string>

// Empty when the registry store names a configuration file ("FileName" under the product key's
// "Configuration" subkey); otherwise a line that says how to choose one.
std::string MissingConfigurationHint();
