// The PLY reader on any bytes: every value it read is visited through the
// getter of its kind; any other getter must fail cleanly.
#include "PlyReader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Passes only if step throws a Kelo::Exception. A normal return traps, and an exception of another
// type escapes and ends the run.
template <class STEP>
void expect_failure (STEP &&step) {
	try {
		step ();
	} catch (const Kelo::Exception &) {
		return;
	}
	__builtin_trap ();
}

// Asks for no counts: elements are probed until get_element_size () refuses an index, properties
// until no getter accepts one.
void walk (const Ardan::PlyReader &reader) {
	for (__int64 e = 0;; e++) {
		__int64 rows = 0;
		try {
			rows = reader.get_element_size (e);
		} catch (const Kelo::Exception &) {
			// Past the last element the value getter must refuse as well.
			expect_failure ([&] () { reader.get_value (e, 0, 0); });
			return;
		}
		// visits at most a few rows of a large element
		const __int64 visited_rows = rows < 64 ? rows : 64;
		for (__int64 p = 0;; p++) {
			bool found = false;
			for (__int64 r = 0; r < visited_rows; r++) {
				int kinds = 0;
				try {
					(void) reader.get_value (e, r, p);
					kinds++;
				} catch (const Kelo::Exception &) {}
				try {
					(void) reader.get_index (e, r, p);
					kinds++;
				} catch (const Kelo::Exception &) {}
				try {
					(void) reader.get_byte (e, r, p);
					kinds++;
				} catch (const Kelo::Exception &) {}
				try {
					for (const auto &i : reader.get_value_list (e, r, p))
						(void) i;
					kinds++;
				} catch (const Kelo::Exception &) {}
				try {
					for (const auto &i : reader.get_index_list (e, r, p))
						(void) i;
					kinds++;
				} catch (const Kelo::Exception &) {}
				try {
					for (const auto &i : reader.get_byte_list (e, r, p))
						(void) i;
					kinds++;
				} catch (const Kelo::Exception &) {}
				// A property has one kind, so two getters accepting the same cell is an error.
				if (kinds > 1)
					__builtin_trap ();
				found = found || kinds == 1;
			}
			// rows is one past the last row, so this must fail for whatever p is.
			expect_failure ([&] () { reader.get_value (e, rows, p); });
			// An element without rows can't show where its properties end; found stays false and p
			// runs on to the cap below.
			if (!found && visited_rows > 0)
				break;
			if (p > 256)
				break;
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size) {
	Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> bytes;
	try {
		bytes = Kelo::Buffer<unsigned char, Kelo::ARGC<-2>> (__int64 (size));
	} catch (const Kelo::Exception &) {
		return 0;
	}
	if (size > 0)
		std::memcpy (bytes.self (), data, size);
	try {
		// The reader takes over the bytes, so the buffer isn't used after this.
		const Ardan::PlyReader reader (std::move (bytes));
		walk (reader);
		(void) reader.find_element (Kelo::String<char> ("vertex"));
	} catch (const Kelo::Exception &) {
	}
	return 0;
}
