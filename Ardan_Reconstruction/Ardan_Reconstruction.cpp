// The reconstruction module. Its process factories are the module's only
// exports (see exports.map); nothing here runs when the module is loaded.
#include "kelo_core.hpp"
