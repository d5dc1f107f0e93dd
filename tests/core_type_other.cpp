// A second translation unit: type ids must agree across units of one binary.
#include "kelo_core.hpp"

#include <string>

__int64 other_unit_type_mid_of_int () {
	return Kelo::Class<int>::static_type_mid ();
}

__int64 other_unit_type_mid_of_string () {
	return Kelo::Class<std::string>::static_type_mid ();
}

const char *other_unit_type_name_of_int () {
	return Kelo::Class<int>::static_type_abi ().mName;
}
